// The test page in the browser: answers kept in this browser's storage as they are chosen
// (restored after a reload or a new login, cleared once the result page shows they were
// stored), progress, one question per page with a map, a confirmation that names the
// unanswered questions, and question frames sized to their content. Every page works
// without it; it adds, and takes nothing away.
(function () {
  'use strict';

  function storage() {
    try { return window.localStorage; } catch (e) { return null; }
  }

  function sizeFrames() {
    document.querySelectorAll('iframe.page').forEach(function (frame) {
      function fit() {
        try {
          var doc = frame.contentDocument;
          if (!doc || !doc.documentElement) return;
          frame.style.height = (doc.documentElement.scrollHeight + 4) + 'px';
          Array.prototype.forEach.call(doc.images, function (img) {
            if (!img.complete) img.addEventListener('load', fit, { once: true });
          });
        } catch (e) { /* a frame we cannot read keeps its height */ }
      }
      frame.addEventListener('load', fit);
      fit();
      // Images inside the frame may arrive after its load event.
      setTimeout(fit, 300);
    });
  }

  function testPage(form) {
    var key = form.getAttribute('data-key');
    var store = storage();
    var questions = Array.prototype.slice.call(form.querySelectorAll('fieldset.question'));
    var progress = document.getElementById('progress');
    var mapNav = document.getElementById('map-nav');
    var mapButtons = Array.prototype.slice.call(document.querySelectorAll('#map-nav button[data-go]'));
    var pager = form.querySelector('.pager');
    var modeButton = document.getElementById('mode');
    var confirmBox = document.getElementById('confirm');
    var current = 0;
    var onePerPage = false;

    function chosen() {
      var out = {};
      questions.forEach(function (q) {
        var checked = q.querySelector('input[type=radio]:checked');
        if (checked) out[q.getAttribute('data-name')] = checked.value;
      });
      return out;
    }

    function unanswered() {
      var answers = chosen();
      return questions.filter(function (q) { return !answers[q.getAttribute('data-name')]; })
        .map(function (q) { return q.getAttribute('data-number'); });
    }

    function update() {
      var missing = unanswered();
      progress.textContent = (questions.length - missing.length) + ' of ' + questions.length + ' answered';
      mapButtons.forEach(function (b, i) {
        var done = missing.indexOf(questions[i].getAttribute('data-number')) < 0;
        b.classList.toggle('done', done);
        b.setAttribute('aria-label', 'Question ' + (i + 1) + (done ? ', answered' : ', not answered'));
        b.setAttribute('aria-current', onePerPage && i === current ? 'true' : 'false');
      });
    }

    function save() {
      if (store) {
        try { store.setItem(key, JSON.stringify(chosen())); } catch (e) { /* storage full or off */ }
      }
      update();
    }

    function restore() {
      if (!store) return;
      var saved;
      try { saved = JSON.parse(store.getItem(key) || '{}'); } catch (e) { saved = {}; }
      Object.keys(saved).forEach(function (name) {
        var input = form.querySelector('input[type=radio][name="' + name.replace(/[^\w]/g, '') + '"][value="' + String(saved[name]).replace(/[^\d]/g, '') + '"]');
        // An answer the page already selects (posted before a new login) wins over storage.
        var group = form.querySelector('input[type=radio][name="' + name.replace(/[^\w]/g, '') + '"]:checked');
        if (input && !group) input.checked = true;
      });
    }

    function show(i) {
      current = Math.max(0, Math.min(questions.length - 1, i));
      questions.forEach(function (q, k) { q.classList.toggle('current', k === current); });
      update();
    }

    function setMode(one) {
      onePerPage = one;
      form.classList.toggle('one-per-page', one);
      pager.hidden = !one;
      mapNav.hidden = false;
      modeButton.textContent = one ? 'All questions on one page' : 'One question per page';
      modeButton.setAttribute('aria-pressed', one ? 'true' : 'false');
      show(current);
      sizeFrames();
    }

    restore();
    form.addEventListener('change', save);
    modeButton.hidden = false;
    modeButton.addEventListener('click', function () { setMode(!onePerPage); });
    mapNav.hidden = false;
    mapButtons.forEach(function (b) {
      b.addEventListener('click', function () {
        var i = Number(b.getAttribute('data-go'));
        if (onePerPage) show(i);
        var target = questions[i];
        target.scrollIntoView();
        var first = target.querySelector('input[type=radio]');
        if (first) first.focus();
      });
    });
    pager.querySelectorAll('button[data-step]').forEach(function (b) {
      b.addEventListener('click', function () { show(current + Number(b.getAttribute('data-step'))); });
    });
    document.getElementById('keep').addEventListener('click', function () {
      confirmBox.hidden = true;
      document.getElementById('submit').focus();
    });
    form.addEventListener('submit', function (event) {
      var submitter = event.submitter;
      if (submitter && submitter.name === 'confirmed') return;
      event.preventDefault();
      var missing = unanswered();
      document.getElementById('confirm-text').textContent = missing.length
        ? 'You have not answered question' + (missing.length > 1 ? 's ' : ' ') + missing.join(', ') +
          '. Submit anyway? Your answers cannot be changed afterwards.'
        : 'All ' + questions.length + ' questions are answered. Submit now? Your answers cannot be changed afterwards.';
      confirmBox.hidden = false;
      confirmBox.focus();
    });
    update();
  }

  document.addEventListener('DOMContentLoaded', function () {
    var form = document.getElementById('test-form');
    if (form) testPage(form);
    var result = document.getElementById('result');
    var store = storage();
    if (result && store) store.removeItem(result.getAttribute('data-clear'));
    sizeFrames();
  });
})();
