// The bridge every page gets before its own scripts: window.__KORVALA__ with exactly two
// operations, core.invoke(cmd, args) and event.listen(name, handler), carried as JSON text
// over the web channel so key order and large integers reach the backend unchanged.
#pragma once

#include <string_view>

namespace korvala::desktop {

// Matches calls with answers by a counter-made id: invoke stores the promise's callbacks in a map,
// and settle removes them, so a second answer to the same id does nothing. Arguments become text
// at once, but sending waits for the host object, looked for every 10 ms and given up after 500
// retries, about five seconds. Answers and events share one promise chain; a large answer's fetch
// starts immediately, and only its delivery waits its turn. Errors in the chain are caught, since
// one rejected link would otherwise stop everything after it. Running the script again in the same
// document changes nothing.
inline constexpr std::string_view kBridgeScript = R"JS(
(function () {
  "use strict";
  if (window.__KORVALA__) return;
  var pending = new Map();
  var listeners = new Map();
  var nextCall = 1;
  var nextListener = 1;

  // What the host sends takes effect in the order it was sent. A large answer is fetched
  // from the app scheme as raw bytes (no escaping inside a channel message, one parse);
  // whatever the host sent after it waits until it is in.
  var delivered = Promise.resolve();
  function deliver(work) {
    delivered = delivered.then(work).catch(function () { /* a page's handler */ });
  }

  function settle(callId, ok, payload) {
    var call = pending.get(callId);
    if (!call) return;
    pending.delete(callId);
    if (!ok) { call.reject(payload); return; }
    var value;
    try { value = JSON.parse(payload); } catch (e) { call.reject(String(e)); return; }
    call.resolve(value);
  }

  function pickUp(path) {
    return new Promise(function (resolve, reject) {
      var request = new XMLHttpRequest();
      request.open("GET", path);
      request.responseType = "text";
      request.onload = function () {
        if (request.status === 200) resolve(request.responseText);
        else reject("The answer from the Korvala backend could not be fetched.");
      };
      request.onerror = function () { reject("The answer from the Korvala backend could not be fetched."); };
      request.send();
    });
  }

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
          deliver(function () { settle(callId, ok, payload); });
        });
        object.answerWaiting.connect(function (callId, path) {
          var text = pickUp(path);
          deliver(function () {
            return text.then(function (payload) { settle(callId, true, payload); },
              function (error) { settle(callId, false, error); });
          });
        });
        object.eventEmitted.connect(function (name, payloadText) {
          deliver(function () { dispatchEvent(name, payloadText); });
        });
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
