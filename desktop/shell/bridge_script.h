// The bridge every page gets before its own scripts: window.__KORVALA__ with exactly two
// operations, core.invoke(cmd, args) and event.listen(name, handler), carried as JSON text
// over the web channel so key order and large integers reach the backend unchanged.
#pragma once

#include <string_view>

namespace korvala::desktop {

// Gives page scripts promise-based calls and event subscriptions over the Qt web channel. invoke
// turns its arguments into text at once, waits for the host promise, stores resolve and reject
// under a fresh call id and only then calls the host object, so the answer finds them; that answer
// removes the entry, and a second one for the same id is ignored. Until the channel exists,
// connect retries every 10 ms; after 500 waits, about five seconds, the host promise is rejected
// and waiting calls fail with it. listen stores its handler before the host is ready, and unlisten
// removes it by id.
inline constexpr std::string_view kBridgeScript = R"JS(
(function () {
  "use strict";
  if (window.__KORVALA__) return;
  var pending = new Map();
  var listeners = new Map();
  var nextCall = 1;
  var nextListener = 1;

  function dispatchEvent(name, payloadText) {
    var handlers = listeners.get(name);
    if (!handlers) return;
    var payload = null;
    try { payload = JSON.parse(payloadText); } catch (e) { payload = null; }
    handlers.forEach(function (handler, id) {
      try { handler({ event: name, id: id, payload: payload }); } catch (e) { /* a page's handler */ }
    });
  }

  var host = new Promise(function (resolve, reject) {
    var attempts = 0;
    function connect() {
      if (typeof qt === "undefined" || !qt.webChannelTransport || typeof QWebChannel === "undefined") {
        if (++attempts > 500) { reject(new Error("The IPC bridge to the Korvala backend is unavailable.")); return; }
        setTimeout(connect, 10);
        return;
      }
      var channel = new QWebChannel(qt.webChannelTransport, function (channel) {
        var object = channel.objects.korvalaHost;
        object.answered.connect(function (callId, ok, payload) {
          var call = pending.get(callId);
          if (!call) return;
          pending.delete(callId);
          if (!ok) { call.reject(payload); return; }
          var value;
          try { value = JSON.parse(payload); } catch (e) { call.reject(String(e)); return; }
          call.resolve(value);
        });
        object.eventEmitted.connect(dispatchEvent);
        resolve(object);
      });
      // An answer meant for the document before a reload can still arrive; it has no
      // callback here and is dropped.
      var handleResponse = channel.handleResponse;
      channel.handleResponse = function (message) {
        if (message && Object.prototype.hasOwnProperty.call(channel.execCallbacks, message.id)) {
          handleResponse.call(channel, message);
        }
      };
    }
    connect();
  });

  var core = Object.freeze({
    invoke: function (cmd, args) {
      var argsText = args === undefined ? "{}" : JSON.stringify(args);
      return host.then(function (object) {
        return new Promise(function (resolve, reject) {
          var callId = String(nextCall++);
          pending.set(callId, { resolve: resolve, reject: reject });
          object.invoke(callId, String(cmd), argsText === undefined ? "null" : argsText);
        });
      });
    }
  });

  var event = Object.freeze({
    listen: function (name, handler) {
      var id = nextListener++;
      if (!listeners.has(name)) listeners.set(name, new Map());
      listeners.get(name).set(id, handler);
      return host.then(function () {
        return function unlisten() {
          var handlers = listeners.get(name);
          if (handlers) handlers.delete(id);
        };
      });
    }
  });

  Object.defineProperty(window, "__KORVALA__", {
    value: Object.freeze({ core: core, event: event }),
    writable: false,
    configurable: false,
    enumerable: false
  });
})();
)JS";

}  // namespace korvala::desktop
