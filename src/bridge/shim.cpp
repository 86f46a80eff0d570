#include "bridge/shim.h"

namespace qel::bridge {

namespace {

// Plain ES5-style script: it runs before any module of the page and must not
// depend on the page's build.
constexpr std::string_view kShim = R"JS((function () {
  'use strict';
  if (window.__qel) return;

  var listeners = new Map();
  function dispatch(name, payload) {
    var set = listeners.get(name);
    if (!set) return;
    Array.from(set).forEach(function (handler) {
      try { handler(payload); } catch (err) { console.error('qel event handler for ' + name + ' failed', err); }
    });
  }
  function on(name, handler) {
    var set = listeners.get(name);
    if (!set) { set = new Set(); listeners.set(name, set); }
    set.add(handler);
    return function () {
      set.delete(handler);
      if (set.size === 0 && listeners.get(name) === set) listeners.delete(name);
    };
  }
  function settle(reply) {
    if (reply !== null && typeof reply === 'object' && Object.prototype.hasOwnProperty.call(reply, 'error')) {
      throw new Error(String(reply.error));
    }
    return reply === null || typeof reply !== 'object' ? null : reply.result;
  }

  var handlers = window.webkit && window.webkit.messageHandlers;
  var native = handlers && handlers.qel;
  var call;
  var windowControls;

  if (native) {
    call = function (method, args) {
      var message = JSON.stringify({ method: String(method), args: args === undefined ? [] : args });
      return Promise.resolve(native.postMessage(message)).then(function (text) {
        return settle(JSON.parse(text));
      });
    };
    Object.defineProperty(window, '__qelEmit', {
      value: function (name, payloadText) {
        dispatch(name, payloadText === undefined || payloadText === '' ? null : JSON.parse(payloadText));
      }
    });
    // The desktop window is frameless: the page's title bar drives it.
    var control = function (action) {
      return Promise.resolve(native.postMessage(JSON.stringify({ window: action }))).then(function (text) {
        return JSON.parse(text);
      });
    };
    windowControls = Object.freeze({
      toggleMaximise: function () { control('toggleMaximise'); },
      isMaximised: function () { return control('isMaximised').then(Boolean); },
      minimise: function () { control('minimise'); },
      startDrag: function () { control('startDrag'); }
    });
    var announce = function () { native.postMessage(JSON.stringify({ ready: true })); };
    if (document.readyState === 'loading') {
      document.addEventListener('DOMContentLoaded', announce, { once: true });
    } else {
      announce();
    }
  } else {
    var KEY = 'qel-token';
    var match = /(?:^#|[#&])t=([^&]*)/.exec(location.hash);
    if (match) {
      sessionStorage.setItem(KEY, decodeURIComponent(match[1]));
      history.replaceState(null, '', location.pathname + location.search);
    }
    var token = function () { return sessionStorage.getItem(KEY) || ''; };

    call = function (method, args) {
      return fetch('/rpc/main/App/' + encodeURIComponent(String(method)), {
        method: 'POST',
        headers: { 'Content-Type': 'application/json', 'X-QEL-Token': token() },
        body: JSON.stringify(args === undefined ? [] : args)
      }).then(function (res) {
        return res.text().then(function (text) {
          var reply;
          try { reply = JSON.parse(text); } catch (err) { throw new Error(text || ('HTTP ' + res.status)); }
          return settle(reply);
        });
      });
    };

    var parseBlock = function (block) {
      var name = 'message';
      var data = [];
      block.split('\n').forEach(function (line) {
        if (line === '' || line.charAt(0) === ':') return;
        var colon = line.indexOf(':');
        var field = colon < 0 ? line : line.slice(0, colon);
        var value = colon < 0 ? '' : line.slice(colon + 1).replace(/^ /, '');
        if (field === 'event') name = value;
        else if (field === 'data') data.push(value);
      });
      if (data.length === 0) return;
      var text = data.join('\n');
      dispatch(name, text === '' ? null : JSON.parse(text));
    };

    var connect = function (delay) {
      fetch('/events', { headers: { 'X-QEL-Token': token() }, cache: 'no-store' }).then(function (res) {
        if (!res.ok || !res.body) throw new Error('events: HTTP ' + res.status);
        var reader = res.body.getReader();
        var decoder = new TextDecoder();
        var buffer = '';
        delay = 250;
        var pump = function () {
          return reader.read().then(function (chunk) {
            if (chunk.done) throw new Error('events: stream ended');
            buffer += decoder.decode(chunk.value, { stream: true }).replace(/\r\n?/g, '\n');
            var end;
            while ((end = buffer.indexOf('\n\n')) >= 0) {
              var block = buffer.slice(0, end);
              buffer = buffer.slice(end + 2);
              try { parseBlock(block); } catch (err) { console.error('qel event could not be read', err); }
            }
            return pump();
          });
        };
        return pump();
      }).catch(function () {
        setTimeout(function () { connect(Math.min(delay * 2, 5000)); }, delay);
      });
    };
    connect(250);
  }

  var api = { call: call, on: on };
  if (windowControls) api.window = windowControls;
  window.__qel = Object.freeze(api);
})();
)JS";

}  // namespace

std::string_view ShimScript() { return kShim; }

}  // namespace qel::bridge
