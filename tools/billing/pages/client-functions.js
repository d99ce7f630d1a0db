// The native functions that the ordering client binds, grouped by area, with sample
// arguments. onLoad marks the calls made as soon as the page loads: only calls without a
// lasting effect on the window or the program. Six functions carry console names and do
// nothing in the client; they are called on load to show that. To cover a new case, add an
// entry or a named sample to its area.
window.PROBE_PAGE = 'order';

window.PROBE_FUNCTIONS = {
    window: [
        { name: 'JsMoveFrm', args: [0, 0] },
        { name: 'JsMinFrm' },
        { name: 'JsMaxFrm' },
        { name: 'JsCloseFrm' },
        { name: 'JsActiveFrm', onLoad: true },
        { name: 'JsExitExe' }
    ],
    constant: [
        { name: 'JsGetExeStr', onLoad: true },
        { name: 'JsGetComputerName', onLoad: true }
    ],
    log: [
        { name: 'JsWriteLog', onLoad: true, args: ['billing probe: order page loaded 点购页'] }
    ],
    settings: [
        { name: 'JsReadIni', onLoad: true, args: ['vrok', 'ip'] },
        { name: 'JsWriteIni', onLoad: true, args: ['billingprobe', 'probe', '探针3'] },
        { name: 'JsReadIni', label: 'JsReadIni#probe', onLoad: true, args: ['billingprobe', 'probe'] }
    ],
    files: [
        { name: 'JsGetFileName' }
    ],
    noEffect: [
        { name: 'JsPrintReport', onLoad: true, args: ['{}', 0, ''] },
        { name: 'JsGetPrintNames', onLoad: true },
        { name: 'JsEditJiaoBanReport', onLoad: true },
        { name: 'JsEditXiaoShouReport', onLoad: true },
        { name: 'JsLoginSaveAccWbid', onLoad: true, args: ['a001', 83] },
        { name: 'JsGetFileBase64', onLoad: true, args: ['/etc/hostname'] }
    ],
    http: [
        { name: 'JsGetHttpSend', onLoad: true, args: ['{"Cmd":"probe","page":"order","text":"中文"}'],
          samples: { empty: [''] } }
    ]
};
