// Shared by the test pages: results go to the test server, which also says where to go next.
function report(name, data) {
  return fetch('/report', {
    method: 'POST',
    headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify({ page: name, href: location.href, data: data })
  });
}

// The server holds /next until the test wants this window elsewhere.
function follow() {
  fetch('/next').then(function (r) {
    if (r.status !== 200) return follow();
    return r.text().then(function (url) { location.href = url; });
  }, function () { setTimeout(follow, 200); });
}

// A settled call as data: {ok: value} or {error: text}.
function outcome(promise) {
  return Promise.resolve(promise).then(
    function (value) { return { ok: value === undefined ? null : value }; },
    function (err) { return { error: String(err && err.message !== undefined ? err.message : err) }; });
}

// Prints on load once layout has settled, as a store page's own print button would.
function printOnLoad(name) {
  window.addEventListener('load', function () {
    setTimeout(function () {
      window.print();
      report(name, { bridge: !!window.__VARNIX__ }).then(follow, follow);
    }, 200);
  });
}
