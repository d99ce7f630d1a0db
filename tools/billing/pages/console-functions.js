// The native functions that the sales console binds, grouped by area, with sample arguments.
// onLoad marks the calls the page makes as soon as it loads: only calls without a lasting
// effect on the window or the program (no dialog, designer, drag, hiding or exit). The others
// run when a test queues them (e.g. probe.callSample('JsMinFrm')) or from the page's buttons.
// To cover a new case, add an entry or a named sample to its area.
window.PROBE_PAGE = 'sales';

window.PROBE_SAMPLE_RECEIPT = JSON.stringify({
    operate: '收银员甲',
    goods_list: [
        { goods_name: '可乐', sellNum: 2, shou_price: 3.5, totalPrice: 7 },
        { goods_name: '方便面', sellNum: 1, shou_price: 5, totalPrice: 5 }
    ],
    sumje: 12, sumNum: 3, ordertype: 1, paytype: 1, xiaoshoutaitou: '演示网吧'
});

window.PROBE_SAMPLE_HANDOVER = JSON.stringify({
    shangbantime: '2024-01-31 08:00:00', endtime: '2024-01-31 16:00:00', beizhu: '无',
    jbyg_str: '乙', dbyg_str: '甲', sum_sr_je: '120.00', sumje_cash: '80.00',
    sumje_nocash: '40.00', sumje_other: '0.00', jiaobantaitou: '演示网吧交班', jbxiaoshoudayin: true,
    goods_list: [{ goods_name: '可乐', xiaoshou_num: 10, shou_price: 3.5, sumje: 35 }]
});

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
        { name: 'JsGetExeStr', onLoad: true }
    ],
    log: [
        { name: 'JsWriteLog', onLoad: true, args: ['billing probe: sales page loaded 销售页'] }
    ],
    settings: [
        { name: 'JsReadIni', onLoad: true, args: ['msg', 'msgurl'] },
        { name: 'JsWriteIni', onLoad: true, args: ['billingprobe', 'probe', '探针1'],
          samples: { empty: ['billingprobe', 'probe', ''] } },
        { name: 'JsReadIni', label: 'JsReadIni#probe', onLoad: true, args: ['billingprobe', 'probe'] },
        { name: 'JsReadSetConfigIni', onLoad: true, args: ['con', 'httpurl'] },
        { name: 'JsWriteSetConfigIni', onLoad: true, args: ['billingprobe', 'probe', '探针2'] },
        { name: 'JsReadSetConfigIni', label: 'JsReadSetConfigIni#probe', onLoad: true,
          args: ['billingprobe', 'probe'] }
    ],
    crypto: [
        { name: 'JsJiamiStr', onLoad: true, args: ['abc中文'], samples: { empty: [''], seventeen: ['0123456789ABCDEFG'] } },
        // lowercase_abc: "abc" sealed under the demo page key of demo-keys.ini
        { name: 'JsJiemiStr', onLoad: true,
          args: function (r) { return [r.JsJiamiStr ? String(r.JsJiamiStr.value) : '']; },
          samples: { lowercase_abc: ['cd0830526d03fbf2b00f177a422e6bc1'], odd: ['ABC'] } }
    ],
    files: [
        { name: 'JsGetFileBase64', onLoad: true, args: ['/nonexistent/billing-probe.bin'] },
        { name: 'JsGetFileName' }
    ],
    printing: [
        { name: 'JsGetPrintNames', onLoad: true },
        { name: 'JsPrintReport', onLoad: true, args: ['{}', 2, ''],
          samples: { receipt: [window.PROBE_SAMPLE_RECEIPT, 0, ''],
                     handover: [window.PROBE_SAMPLE_HANDOVER, 1, ''],
                     notjson: ['not json', 0, ''] } },
        { name: 'JsEditXiaoShouReport' },
        { name: 'JsEditJiaoBanReport' }
    ],
    login: [
        { name: 'JsLoginSaveAccWbid', args: ['a001', 83], samples: { empty: ['', 0] } }
    ],
    http: [
        { name: 'JsGetHttpSend', onLoad: true, args: ['{"Cmd":"probe","page":"sales","text":"中文"}'],
          samples: { empty: [''] } }
    ],
    browser: [
        { name: 'JsOpenWebBrowser', onLoad: true, args: ['not a web address', '', ''],
          samples: { web: ['HTTP://127.0.0.1/', '', ''] } }
    ]
};
