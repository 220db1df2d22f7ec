// Page print bridge, injected into every main-window page: the local settings page and the store sites.
(function () {
  var api = window.__TRELLIS__;
  if (!api) return; // plain browser: leave native print untouched
  // Kept now, so a page that later rewrites the page API object can't redirect its prints.
  var invoke = api.invoke.bind(api);

  window.__VARNIX__ = {
    desktop: true,
    print: function (role) {
      return invoke('print_role', { role: role || 'documents' });
    }
  };

  window.print = function () {
    // Looked up on every call: pages may add or change the meta element after loading.
    var meta = document.querySelector('meta[name="varnix-print-role"]');
    var role = meta && meta.content ? meta.content : 'documents';
    window.__VARNIX__.print(role);
  };
})();
