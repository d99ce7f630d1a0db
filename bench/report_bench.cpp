// Rendering the default templates to PDF: a sales receipt of 100 goods, and handover reports of
// 1 000 and 10 000 goods rows (cut into several pages). The PDF goes to a writer that only
// counts its bytes. Peak RSS is the process's: run one benchmark a process
// (--benchmark_filter) to read it for that benchmark alone; with pages streamed out as they are
// laid out it should hardly grow from 1 000 to 10 000 rows.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "report/render/report_renderer.h"

namespace {

report::ReportTemplate LoadDefault(const char* name) {
    auto loaded = report::LoadTemplateFile(std::filesystem::path(REPORT_TEMPLATES_DIR) / name);
    if (!loaded) {
        std::abort();
    }
    return std::move(loaded).Value();
}

struct Sample {
    report::ReportVariables variables;
    report::ReportDataset rows{"销售列表", {"名称", "数量", "单价", "合价", "编码"}};
    report::ReportDataset none{"销售", {}};
    report::ReportData data{variables};

    explicit Sample(long goods) {
        data.AddDataset(rows).AddDataset(none);
        for (const char* name :
             {"订单类型", "支付方式", "时间", "收银员", "抬头", "当班接班班时间", "当班交班班时间",
              "备注", "下班接班人", "当班交班人", "总收入", "现金收入", "非现金收入", "其他收入"}) {
            variables.Set(name, std::string("样例 sample 123"));
        }
        variables.Set("合计", 12345.5);
        variables.Set("数量", static_cast<std::int32_t>(goods));
        for (long i = 0; i < goods; ++i) {
            rows.AppendRow({"商品名称" + std::to_string(i), 3, 2.5, 7.5, std::string()});
        }
    }
};

double PeakRssMiB() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

void Render(benchmark::State& state, const char* template_name) {
    const report::ReportTemplate tmpl = LoadDefault(template_name);
    const Sample sample(state.range(0));
    std::size_t bytes = 0;
    for (auto _ : state) {
        bytes = 0;
        const report::Status rendered =
            report::RenderPdf(tmpl, sample.data, [&](std::span<const std::uint8_t> chunk) {
                bytes += chunk.size();
                return true;
            });
        if (!rendered) {
            state.SkipWithError(rendered.Error().c_str());
            return;
        }
    }
    state.counters["pdf_KiB"] = static_cast<double>(bytes) / 1024.0;
    state.counters["peak_rss_MiB"] = PeakRssMiB();
}

void BM_SalesReceipt(benchmark::State& state) {
    Render(state, "spxiaoshou.rmf");
}
BENCHMARK(BM_SalesReceipt)->Arg(100)->Unit(benchmark::kMillisecond);

void BM_HandoverReport(benchmark::State& state) {
    Render(state, "spjiaoban.rmf");
}
BENCHMARK(BM_HandoverReport)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
