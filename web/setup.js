(function () {
  var api = window.__TRELLIS__;
  var invoke = api.invoke.bind(api);

  // Names and error texts come from outside: set as text, never as markup.
  function show(text) { document.getElementById('status').textContent = text; }
  function showError(err) { show('Error: ' + err); }
  function roleSelects() { return document.querySelectorAll('select[data-role]'); }
  function onClick(selector, handler) {
    document.querySelectorAll(selector).forEach(function (el) {
      el.addEventListener('click', function () { handler(el); });
    });
  }

  function loadPrinters() {
    Promise.all([invoke('list_printers'), invoke('get_config')]).then(function (answers) {
      var printers = answers[1].printers || {};
      roleSelects().forEach(function (select) {
        select.options.length = 0;
        select.add(new Option('\u2014 none \u2014', ''));
        answers[0].forEach(function (name) { select.add(new Option(name, name)); });
        // A printer no longer installed matches no entry: none is selected.
        select.value = printers[select.dataset.role] || '';
      });
    }, function () {});
  }

  onClick('button.store', function (button) {
    var store = button.dataset.store;
    invoke('set_store', { store: store }).then(function () {
      show('Store set to ' + store + '. Loading\u2026');
    }, showError);
  });

  onClick('#save-printers', async function () {
    try {
      // One role at a time: a failure leaves the roles after it unsent.
      for (var select of roleSelects()) {
        await invoke('set_printer', { role: select.dataset.role, name: select.value });
      }
      show('Printers saved.');
    } catch (err) {
      showError(err);
    }
  });

  onClick('button.test', function (button) {
    var role = button.dataset.role;
    invoke('test_print', { role: role }).then(function () {
      show('Sent test to ' + role);
    }, showError);
  });

  loadPrinters();
})();
