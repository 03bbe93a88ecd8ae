// Reading and writing one typical summary and one typical secret part, per record.
#include <benchmark/benchmark.h>

#include <string>

#include "korvala/json/value.h"
#include "korvala/vault/item_json.h"

namespace {

using namespace korvala;

// Times the conversion of one item between JSON text and its in-memory form, using two fixed
// records as the input. The summary is read from text, read from an already parsed value, and
// written; the secret part is read from text and written in two layouts. The writers get an object
// that was read once before the loop, so reading is not part of their time. Results go through
// DoNotOptimize, which stops the optimizer from dropping work whose result is otherwise unused.
const std::string kSummary =
    R"({"id":"01234567-89AB-CDEF-0123-456789ABCDEF","category":"login","title":"Mail account",)"
    R"("subtitle":"me@example.com","primaryURL":"https://mail.example.com","projectSlug":"home",)"
    R"("folder":"Personal","tags":["mail","daily"],"isFavorite":true,"isTrashed":false,)"
    R"("requiresStepUpAuth":false,"expiresAt":1893456000000,"renewalReminderDays":14,)"
    R"("links":[{"id":"FEDCBA98-7654-3210-FEDC-BA9876543210","targetItemID":)"
    R"("01234567-89AB-CDEF-0123-456789ABCDE0","relation":"registered_email","note":""}],)"
    R"("attachments":[{"id":"FEDCBA98-7654-3210-FEDC-BA9876543211","fileName":"codes.txt",)"
    R"("mimeType":"text/plain","byteSize":512,"sha256Hex":)"
    R"("e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855",)"
    R"("createdAt":1700000000000}],"revision":4,"createdAt":1700000000000,)"
    R"("updatedAt":1700000100000})";

// The adjacent raw literals join into one string with nothing between them, so a key may end one
// piece and its value start the next; a comma lost at a seam would break the record. The last
// reason is not ASCII, so multi-byte UTF-8 is part of what gets read and written.
const std::string kSecret =
    R"({"password":"correct horse battery staple","totpSecret":"JBSWY3DPEHPK3PXP",)"
    R"("notes":"Recovery phone is the old one.","details":{"login":{"_0":{"username":)"
    R"("me@example.com","additionalURLs":["https://accounts.example.com"]}}},)"
    R"("customFields":[{"id":"FEDCBA98-7654-3210-FEDC-BA9876543212","label":"PIN","value":)"
    R"("4821","kind":"concealed"}],"passwordHistory":[{"id":)"
    R"("FEDCBA98-7654-3210-FEDC-BA9876543213","previousPassword":"hunter2","changedAt":)"
    R"(1690000000000,"reason":"Tự động lưu trước khi đổi"}]})";

void BM_ReadSummaryText(benchmark::State& state) {
  for (auto _ : state) {
    auto summary = deserialize_vault_item_summary(kSummary);
    benchmark::DoNotOptimize(summary);
  }
}
BENCHMARK(BM_ReadSummaryText)->Unit(benchmark::kMicrosecond);

void BM_ReadSummaryParsedValue(benchmark::State& state) {
  // Parsing happens once here, outside the timing; set against BM_ReadSummaryText, this run leaves
  // the text parse out. The sample must be valid JSON, because the loop dereferences the result
  // directly.
  const auto value = json::parse_value(kSummary);
  for (auto _ : state) {
    auto summary = vault_item_summary_from_value(*value);
    benchmark::DoNotOptimize(summary);
  }
}
BENCHMARK(BM_ReadSummaryParsedValue)->Unit(benchmark::kMicrosecond);

void BM_WriteSummary(benchmark::State& state) {
  // The sample has to satisfy the reader, because the optional result is dereferenced straight
  // away.
  const auto summary = *deserialize_vault_item_summary(kSummary);
  for (auto _ : state) {
    auto text = vault_item_summary_json(summary);
    benchmark::DoNotOptimize(text);
  }
}
BENCHMARK(BM_WriteSummary)->Unit(benchmark::kMicrosecond);

void BM_ReadSecretText(benchmark::State& state) {
  for (auto _ : state) {
    auto secret = deserialize_vault_item_secret(kSecret);
    benchmark::DoNotOptimize(secret);
  }
}
BENCHMARK(BM_ReadSecretText)->Unit(benchmark::kMicrosecond);

void BM_WriteSecret(benchmark::State& state) {
  const auto secret = *deserialize_vault_item_secret(kSecret);
  for (auto _ : state) {
    auto text = vault_item_secret_json(secret);
    benchmark::DoNotOptimize(text);
  }
}
BENCHMARK(BM_WriteSecret)->Unit(benchmark::kMicrosecond);

// Writes the same secret as BM_WriteSecret, so the gap between the two times is the price of the
// indented layout.
void BM_WriteSecretIndented(benchmark::State& state) {
  const auto secret = *deserialize_vault_item_secret(kSecret);
  for (auto _ : state) {
    auto text = vault_item_secret_json(secret, json::Writer::Style::Indented);
    benchmark::DoNotOptimize(text);
  }
}
BENCHMARK(BM_WriteSecretIndented)->Unit(benchmark::kMicrosecond);

}  // namespace
