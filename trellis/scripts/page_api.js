// Page API: window.__TRELLIS__.invoke(command, args) returns a promise of the command's answer.
// Calls travel as DOM events to the framework's isolated script world, which adds the
// document's real address and forwards them; answers come back the same way.
(function () {
  if (window.__TRELLIS__ || window !== window.top) return;
  var pending = new Map();
  var next = 1;
  window.addEventListener('__trellis_answer', function (e) {
    var m;
    try { m = JSON.parse(e.detail); } catch (_) { return; }
    var p = pending.get(m.id);
    if (!p) return;
    pending.delete(m.id);
    if (m.ok) p.resolve(m.value); else p.reject(m.value);
  });
  function invoke(command, args) {
    return new Promise(function (resolve, reject) {
      var id = next++;
      pending.set(id, { resolve: resolve, reject: reject });
      var body;
      try {
        body = JSON.stringify({ id: id, command: String(command), args: args === undefined ? {} : args });
      } catch (err) {
        pending.delete(id);
        reject(String(err));
        return;
      }
      window.dispatchEvent(new CustomEvent('__trellis_call', { detail: body }));
    });
  }
  Object.defineProperty(window, '__TRELLIS__', {
    value: Object.freeze({ invoke: invoke }), writable: true, configurable: true, enumerable: false
  });
})();
