// Updater plug-in functions on the page API object, where that object exists.
(function () {
  var api = window.__TRELLIS__;
  if (!api) return;
  var invoke = api.invoke;
  var updater = Object.freeze({
    check: function (options) { return invoke('plugin:updater|check', options || {}); },
    download: function (options) { return invoke('plugin:updater|download', options || {}); },
    install: function (options) { return invoke('plugin:updater|install', options || {}); },
    downloadAndInstall: function (options) { return invoke('plugin:updater|download_and_install', options || {}); }
  });
  window.__TRELLIS__ = Object.freeze(Object.assign({}, api, { updater: updater }));
})();
