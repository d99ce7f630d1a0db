// Shared runner of the sample pages. It calls the native functions that the program binds
// into the page, shows and reports what they returned, and runs the script text that tests
// queue for this page on the billing server.
//
// A page sets, before loading this file:
//   window.PROBE_PAGE       'sales' or 'order': the name its reports carry and its script queue
//   window.PROBE_FUNCTIONS  { area: [entry, ...], ... }, an entry being
//     { name: 'JsReadIni', label: 'optional distinct result name',
//       args: [...] or function (results) { return [...]; },
//       onLoad: true to call it when the page loads (only calls without lasting effects),
//       samples: { sampleName: [...], ... } further argument lists for callSample }
//
// Reports (POST /report, JSON): every one has page, kind, seq (per page load) and instance
// (random per page load). Kinds: 'load', 'call', 'script', 'constate', 'update'.
(function () {
    'use strict';

    var probe = (window.probe = {});
    var pageName = window.PROBE_PAGE;
    var areas = window.PROBE_FUNCTIONS;
    var seq = 0;
    var instance = Math.random().toString(36).slice(2, 10);
    var POLL_MS = 200;

    // A native result as JSON: text, true and undefined are what the programs return.
    function describe(value) {
        if (value === undefined) return { type: 'undefined' };
        if (value === null) return { type: 'null' };
        var type = typeof value;
        if (type === 'string' || type === 'boolean' || type === 'number') {
            return { type: type, value: value };
        }
        if (type === 'function') return { type: 'function' };
        try {
            return { type: type, value: JSON.stringify(value) };
        } catch (e) {
            return { type: type, value: String(value) };
        }
    }
    probe.describe = describe;

    probe.report = function (kind, data) {
        data = data || {};
        data.page = pageName;
        data.kind = kind;
        data.seq = ++seq;
        data.instance = instance;
        var xhr = new XMLHttpRequest();
        xhr.open('POST', '/report', true);
        xhr.setRequestHeader('Content-Type', 'application/json');
        xhr.send(JSON.stringify(data));
    };

    probe.call = function (name, args) {
        if (typeof window[name] !== 'function') return { type: 'missing' };
        try {
            return describe(window[name].apply(window, args || []));
        } catch (e) {
            return { type: 'error', error: String(e) };
        }
    };

    function entries() {
        var list = [];
        Object.keys(areas).forEach(function (area) {
            areas[area].forEach(function (entry) {
                list.push({ area: area, entry: entry });
            });
        });
        return list;
    }

    function findEntry(name) {
        var all = entries();
        for (var i = 0; i < all.length; i++) {
            var e = all[i].entry;
            if (e.label === name || (!e.label && e.name === name)) return e;
        }
        return null;
    }

    function argsOf(entry, results) {
        return typeof entry.args === 'function' ? entry.args(results) : entry.args || [];
    }

    // Calls one listed function with its default or a named sample argument list, shows the
    // result and reports it as kind 'call'.
    probe.callSample = function (name, sample) {
        var entry = findEntry(name);
        if (!entry) return { type: 'unlisted' };
        var args = sample ? entry.samples[sample] : argsOf(entry, probe.results);
        var result = probe.call(entry.name, args);
        probe.results[entry.label || entry.name] = result;
        show(entry.label || entry.name, result);
        probe.report('call', { name: entry.name, label: entry.label || entry.name, sample: sample || '',
                               args: args, result: result });
        return result;
    };

    function show(label, result) {
        var cell = document.getElementById('result-' + label);
        if (!cell) return;
        cell.textContent = result.type + (result.value !== undefined ? ': ' + result.value : '') +
                           (result.error ? ': ' + result.error : '');
    }

    // Builds the table of functions: area, name, bound or not, result, and buttons for the
    // calls that are not made on load.
    function buildTable(present) {
        var body = document.getElementById('functions');
        if (!body) return;
        entries().forEach(function (item) {
            var e = item.entry;
            var label = e.label || e.name;
            var row = document.createElement('tr');
            var cells = [item.area, label, present[e.name] ? '✓' : '✗'];
            cells.forEach(function (text) {
                var td = document.createElement('td');
                td.textContent = text;
                row.appendChild(td);
            });
            var result = document.createElement('td');
            result.id = 'result-' + label;
            row.appendChild(result);
            var actions = document.createElement('td');
            var names = [''].concat(Object.keys(e.samples || {}));
            names.forEach(function (sample) {
                var button = document.createElement('button');
                button.textContent = sample || 'call';
                button.onclick = function () { probe.callSample(label, sample); };
                actions.appendChild(button);
            });
            row.appendChild(actions);
            body.appendChild(row);
        });
    }

    function unexpectedNatives(listed) {
        return Object.getOwnPropertyNames(window).filter(function (k) {
            return /^Js[A-Z]/.test(k) && typeof window[k] === 'function' && !listed[k];
        });
    }

    probe.results = {};

    probe.runLoad = function () {
        var present = {};
        var listed = {};
        entries().forEach(function (item) {
            listed[item.entry.name] = true;
            present[item.entry.name] = typeof window[item.entry.name] === 'function';
        });
        buildTable(present);
        entries().forEach(function (item) {
            var e = item.entry;
            if (!e.onLoad) return;
            var result = probe.call(e.name, argsOf(e, probe.results));
            probe.results[e.label || e.name] = result;
            show(e.label || e.name, result);
        });
        probe.report('load', {
            url: location.href,
            userAgent: navigator.userAgent,
            present: present,
            unexpected: unexpectedNatives(listed),
            results: probe.results
        });
    };

    // Runs queued script text; its value is reported as kind 'script'.
    function runScript(js) {
        var result;
        try {
            result = describe((0, eval)(js));
        } catch (e) {
            result = { type: 'error', error: String(e) };
        }
        probe.report('script', { js: js, result: result });
    }

    function poll() {
        var xhr = new XMLHttpRequest();
        xhr.open('GET', '/script?page=' + encodeURIComponent(pageName) + '&t=' + Date.now(), true);
        xhr.onload = function () {
            var js = xhr.status === 200 ? xhr.responseText : '';
            if (js) runScript(js);
            setTimeout(poll, js ? 0 : POLL_MS);
        };
        xhr.onerror = function () { setTimeout(poll, POLL_MS); };
        xhr.send();
    }

    // The page's manual HTTP box (#httptext, #httpsend, #httpreply), when it has one.
    function bindHttpBox() {
        var button = document.getElementById('httpsend');
        if (!button) return;
        button.onclick = function () {
            var text = document.getElementById('httptext').value;
            var result = probe.call('JsGetHttpSend', [text]);
            document.getElementById('httpreply').textContent = result.type + ': ' + result.value;
            probe.report('call', { name: 'JsGetHttpSend', label: 'JsGetHttpSend', sample: 'manual',
                                   args: [text], result: result });
        };
    }

    probe.start = function (afterLoad) {
        window.addEventListener('load', function () {
            bindHttpBox();
            probe.runLoad();
            if (afterLoad) afterLoad();
            poll();
        });
    };

    probe.query = function (name) {
        var m = new RegExp('[?&]' + name + '=([^&]*)').exec(location.search);
        return m ? decodeURIComponent(m[1]) : null;
    };
})();
