// Page API: window.__TRELLIS__.invoke(command, args) returns a promise of the command's answer.
// Calls travel as DOM events to the framework's isolated script world, which adds the
// document's real address and forwards them; answers come back the same way. Only strings
// cross between the worlds. What this needs of the page's globals is taken before any page
// script runs, so a page that replaces them later does not break its own calls.
// One call event is made once and filled anew for each call: an event made per call costs a DOM
// object and a wrapper in each world, which is most of what the trip between the worlds costs.
(function () {
  if (window.__TRELLIS__ || window !== window.top) return;
  var dispatch = EventTarget.prototype.dispatchEvent;
  var listen = EventTarget.prototype.addEventListener;
  var Custom = CustomEvent;
  var initCustom = Custom.prototype.initCustomEvent;
  var detailOf = Object.getOwnPropertyDescriptor(Custom.prototype, 'detail').get;
  var stringify = JSON.stringify;
  var parse = JSON.parse;
  var Promise_ = Promise;
  var pending = Object.create(null);
  var next = 1;
  // Calls wait here until the relay has said it listens: both are injected at document start,
  // and WebKit does not order scripts of different worlds.
  var queued = [];
  var ready = false;
  var spare = new Custom('__trellis_call');
  var send = function (body) {
    // The event can be on its way already: a listener of the page's own may call again, or the
    // page may dispatch the event itself. Such a call gets an event of its own.
    var event = spare;
    spare = null;
    try {
      if (!event) throw null;
      initCustom.call(event, '__trellis_call', false, false, body);
      dispatch.call(window, event);
    } catch (_) {
      event = new Custom('__trellis_call', { detail: body });
      dispatch.call(window, event);
    } finally {
      if (!spare) spare = event;
    }
  };
  listen.call(window, '__trellis_ready', function () {
    if (ready) return;
    ready = true;
    var bodies = queued;
    queued = null;
    for (var i = 0; i < bodies.length; i++) send(bodies[i]);
  });
  listen.call(window, '__trellis_answer', function (e) {
    var m;
    try { m = parse(detailOf.call(e)); } catch (_) { return; }
    if (!m || typeof m.id !== 'number') return;
    var p = pending[m.id];
    if (!p) return;
    delete pending[m.id];
    if (m.ok === true) p.resolve(m.value); else p.reject(m.value);
  });
  function invoke(command, args) {
    return new Promise_(function (resolve, reject) {
      var id = next++;
      var body;
      try {
        body = stringify({ id: id, command: String(command), args: args === undefined ? {} : args });
      } catch (err) {
        reject(String(err));
        return;
      }
      pending[id] = { resolve: resolve, reject: reject };
      if (ready) send(body); else queued.push(body);
    });
  }
  Object.defineProperty(window, '__TRELLIS__', {
    value: Object.freeze({ invoke: invoke }), writable: true, configurable: true, enumerable: false
  });
  dispatch.call(window, new Custom('__trellis_hello'));
})();
