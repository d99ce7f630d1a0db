// The output step of the receipt and handover printing: which template, the designer, the
// error box and log entry of a template that cannot be used, and the choice of printer.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "console/core/report_printing.h"
#include "platform/json.h"
#include "tests/support/log_echo.h"

namespace {

using console::ReportPrinting;
using testing::ElementsAre;
using testing::IsEmpty;
using testing_support::LogEntry;

// A template that loads: version 1, an 80-wide roll page and no bands. The tests write it under
// each template name so that the designer callback is reached.
constexpr char kValidTemplate[] =
    R"({"version": 1, "page": {"width": 80, "height": "roll"}, "bands": []})";

// What the designer callback saw on one call, copied out so the test can inspect it after the
// call. `rows` and `title` stay empty when the data lacks that dataset or variable.
struct DesignerCall {
    std::filesystem::path path;
    std::optional<size_t> rows;  // nothing when the rows table is not there
    // True only when the dataset under the empty-dataset name exists and holds zero rows.
    bool emptyDatasetThere = false;
    std::optional<report::VariableValue> title;
};

class ReportOutputStep : public testing_support::SandboxLogTest {
  protected:
    // The object under test, built with two callbacks. The first stands in for the designer and
    // records what it was given; the second collects the error box texts. `designs_` and `errors_`
    // are built after `printing_`, so the callbacks must not run during its construction.
    ReportPrinting printing_{{
        [this](const std::filesystem::path& aPath, const report::ReportTemplate&,
               const report::ReportData& aData) {
            const report::ReportDataset* rows = aData.FindDataset(console::kRowsDatasetName);
            const report::ReportDataset* empty = aData.FindDataset(console::kEmptyDatasetName);
            const report::VariableValue* title = aData.Variables().Find("抬头");
            designs_.push_back({aPath, rows ? std::optional(rows->RowCount()) : std::nullopt,
                                empty != nullptr && empty->RowCount() == 0,
                                title ? std::optional(*title) : std::nullopt});
        },
        [this](const std::string& aText) { errors_.push_back(aText); },
    }};
    std::vector<DesignerCall> designs_;
    std::vector<std::string> errors_;
};

// The sales sample opens with two rows, the empty dataset and an empty title. The handover sample
// opens with no rows and a fixed title. Neither shows an error or writes to the log.
TEST_F(ReportOutputStep, TheDesignersOpenOnTheirTemplatesWithTheSampleData) {
    WriteFile(Folder() / console::kXiaoShouTemplate, kValidTemplate);
    WriteFile(Folder() / console::kJiaoBanTemplate, kValidTemplate);
    printing_.DesignXiaoShouSample();
    printing_.DesignJiaoBanSample();
    ASSERT_EQ(designs_.size(), 2u);
    EXPECT_EQ(designs_[0].path, Folder() / "spxiaoshou.rmf");
    EXPECT_EQ(designs_[0].rows, 2u);
    EXPECT_TRUE(designs_[0].emptyDatasetThere);
    EXPECT_EQ(designs_[0].title, report::VariableValue(""));
    EXPECT_EQ(designs_[1].path, Folder() / "spjiaoban.rmf");
    EXPECT_EQ(designs_[1].rows, 0u);
    EXPECT_EQ(designs_[1].title, report::VariableValue("jiaobantitle"));
    EXPECT_THAT(errors_, IsEmpty());
    EXPECT_THAT(log_->Take(), IsEmpty());
}

TEST_F(ReportOutputStep, WithoutATemplateNothingOpensAndNothingIsSaid) {
    // A directory takes the handover template's name, so that path exists but is not a file. With
    // the sales template absent as well, neither designer opens and nothing is shown or logged.
    std::filesystem::create_directory(Folder() / console::kJiaoBanTemplate);  // no file
    printing_.DesignXiaoShouSample();
    printing_.DesignJiaoBanSample();
    EXPECT_THAT(designs_, IsEmpty());
    EXPECT_THAT(errors_, IsEmpty());
    EXPECT_THAT(log_->Take(), IsEmpty());
    // The rows and variables stay as filled.
    EXPECT_NE(printing_.Variables().Find("抬头"), nullptr);
}

// Both unparsable text and a page without its fields make a template unusable. Each gives one
// error naming the path, logged with the PrintXiaoShouTable tag. Rows and variables are still
// filled: one goods row, and 合计 set to 3.
TEST_F(ReportOutputStep, ATemplateThatCannotBeUsedIsShownAndLoggedAndTheRunGoesOn) {
    const auto path = Folder() / console::kXiaoShouTemplate;
    for (const std::string& content : {std::string("not a template"),
                                       std::string(R"({"version": 1, "page": {}, "bands": []})")}) {
        WriteFile(path, content);
        const auto document = plat::JsonDocument::Parse(
            R"({"sumje":3,"goods_list":[{"goods_name":"a"}],"xiaoshoutaitou":"t"})");
        printing_.PrintXiaoShouTable(document->Root(), console::kXiaoShouKind, false, "");
        ASSERT_EQ(errors_.size(), 1u);
        EXPECT_THAT(errors_[0], testing::HasSubstr(path.string()));
        EXPECT_THAT(log_->Take(), ElementsAre(LogEntry{common::LogType::ltError,
                                                       errors_[0] + "=PrintXiaoShouTable="}));
        EXPECT_EQ(printing_.Rows().RowCount(), 1u);
        EXPECT_EQ(*printing_.Variables().Find("合计"), report::VariableValue(3.0));
        // Cleared so that the next content's check of exactly one error starts from zero.
        errors_.clear();
    }
    // The designer does not open on it either.
    printing_.DesignXiaoShouSample();
    // The file still holds the last unusable content, so the designer is refused and one more
    // error is shown.
    EXPECT_THAT(designs_, IsEmpty());
    EXPECT_EQ(errors_.size(), 1u);
}

// The cases trace the order of choice. A non-empty request is matched against the installed names
// in any letter case. An empty request falls to the template's printer if installed, else the
// default. With nothing installed the result is empty.
TEST(ReportPrinterChoice, TheNamedPrinterElseTheTemplatesElseTheDefault) {
    // Installed names first, then the default printer, "Kitchen".
    const plat::PrintDestinations printers{{"Front", "Kitchen", "收银台"}, "Kitchen"};
    struct Case {
        std::string requested;
        std::string inTemplate;
        plat::PrintDestinations installed;
        std::optional<std::string> chosen;
    };
    // A request that matches no printer goes straight to the default, not to the template. For
    // example "Nobody" with template "Front" gives "Kitchen", while an empty request with "Front"
    // gives "Front".
    const Case cases[] = {
        {"Front", "收银台", printers, "Front"},
        {"front", "", printers, "Front"},  // names match whatever their letter case
        {"收银台", "", printers, "收银台"},
        {"Nobody", "Front", printers, "Kitchen"},
        {"", "Front", printers, "Front"},
        {"", "Nobody", printers, "Kitchen"},
        {"", "", printers, "Kitchen"},
        {"Front", "Front", {}, std::nullopt},
        {"", "", {}, std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(console::ChoosePrinter(c.requested, c.inTemplate, c.installed), c.chosen)
            << c.requested << " / " << c.inTemplate;
    }
}

}  // namespace
