/*
 * Builds the script that lets a page call native code and listen to its events. Calls leave the
 * page as POST requests on a custom scheme, and events come back through the deliver function to
 * the handlers that listen() stored. The C++ part only fills in the list of origins.
 */
#include "platform/linux/page_script.hpp"

#include <nlohmann/json.hpp>

namespace tolvane::platform {
namespace {

// `listen` stores the handler before the native call, so an event that arrives ahead of the reply
// is not lost; a failed call removes it again. A handler that throws is logged and the others
// still run. A reply that is not JSON is handed on as plain text. In a drag region, a press with
// `detail` 2, the second of a double click, toggles maximize, and other presses start a drag.
constexpr const char* kScript = R"JS((() => {
  const origins = __ORIGINS__;
  if (window.top !== window || !origins.includes(location.origin)) return;
  const call = (key, args) =>
    fetch('tolvane-ipc://localhost/' + encodeURIComponent(key), {
      method: 'POST',
      headers: { 'Content-Type': 'text/plain;charset=UTF-8' },
      body: JSON.stringify(args === undefined ? {} : args),
    }).then(async (response) => {
      const text = await response.text();
      let value = null;
      try { value = text === '' ? null : JSON.parse(text); } catch (_) { value = text; }
      if (response.ok) return value;
      throw typeof value === 'string' ? value : text;
    });
  const handlers = new Map();
  let nextId = 1;
  const deliver = (batch) => {
    for (const m of batch) {
      for (const [id, h] of handlers) {
        if (h.event !== m.event) continue;
        try { h.handler({ event: m.event, id, payload: m.payload }); } catch (e) { console.error(e); }
      }
    }
  };
  const listen = (event, handler) => {
    const id = nextId++;
    handlers.set(id, { event, handler });
    return call('plugin:event|listen', { event, handler: id }).then(
      () => () => {
        if (!handlers.delete(id)) return Promise.resolve();
        return call('plugin:event|unlisten', { event, eventId: id }).catch(() => {});
      },
      (e) => { handlers.delete(id); throw e; });
  };
  const define = (name, value) =>
    Object.defineProperty(window, name, { value, writable: false, configurable: false, enumerable: false });
  define('__TOLVANE_DELIVER__', deliver);
  define('__TOLVANE__', Object.freeze({ invoke: call, listen }));
  const noDrag = 'button,input,textarea,select,a,[data-tolvane-no-drag]';
  window.addEventListener('mousedown', (e) => {
    if (e.button !== 0 || !(e.target instanceof Element)) return;
    if (!e.target.closest('[data-tolvane-drag-region]') || e.target.closest(noDrag)) return;
    e.preventDefault();
    const key = e.detail === 2 ? 'plugin:window|internal_toggle_maximize' : 'plugin:window|start_dragging';
    call(key, {}).catch(() => {});
  }, true);
})();
)JS";

}  // namespace

// Origins "a" and "b" turn the marker into ["a","b"]; no origins give [], and the script then
// returns at once in every page. The marker must stay in kScript, since replace throws when it is
// not found.
std::string page_api_script(const std::vector<std::string>& origins) {
  std::string script = kScript;
  const std::string marker = "__ORIGINS__";
  // A JSON array is a valid script literal; origins never come from the page.
  script.replace(script.find(marker), marker.size(), nlohmann::json(origins).dump());
  return script;
}

}  // namespace tolvane::platform
