// The page templates embedded at build time from the .html files beside their code.
#pragma once

#include <string_view>

namespace korvala::page_templates {

extern const std::string_view handover_card_page;  // tools/handover_card_page.html
extern const std::string_view shamir_kit_page;     // shamir/shamir_kit_page.html

}  // namespace korvala::page_templates
