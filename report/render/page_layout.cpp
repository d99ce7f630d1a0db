/*
 * Turns a template and its data into LaidOutPages, with one Paginator per call. Run walks the
 * bands in order and places each flow band through PlaceFlowBand. LayOutBand fills the texts and
 * measures wrapped heights with the band at y 0, and Put moves the band to the running position y_
 * and appends it to page_. StartPage puts the headers and reserves room for the footers;
 * FinishPage puts the footers, sets the page height and hands the page to the sink. A failure from
 * the sink stops the run and is returned.
 */
#include "report/render/page_layout.h"

#include <algorithm>
#include <optional>
#include <string>
#include <utility>

#include "report/core/text_references.h"
#include "report/render/text_layout.h"

namespace report {

namespace {

// The smallest page written, so that an empty roll report still makes a valid PDF page.
constexpr double kMinPageLength = 1;

class Paginator {
  public:
    Paginator(const ReportTemplate& tmpl, const ReportData& data, const PageSink& sink)
        : tmpl_(tmpl), data_(data), sink_(sink) {}

    Status Run() {
        // Checked first, so that the named datasets looked up below exist; Skipped and the data
        // band loop rely on it.
        if (Status datasets = CheckDatasets(tmpl_, data_); !datasets) {
            return datasets;
        }
        StartPage();
        for (std::size_t i = 0; i < tmpl_.bands.size(); ++i) {
            const Band& band = tmpl_.bands[i];
            // Page headers and footers are placed by StartPage and FinishPage on every page, not
            // in the flow.
            if (band.kind == BandKind::kPageHeader || band.kind == BandKind::kPageFooter) {
                continue;
            }
            if (band.kind != BandKind::kData) {
                if (Skipped(band)) {
                    continue;
                }
                if (Status placed = PlaceFlowBand(i, nullptr); !placed) {
                    return placed;
                }
                continue;
            }
            const ReportDataset* dataset = data_.FindDataset(band.dataset);
            // A data band over a dataset with no rows places nothing.
            for (std::size_t row = 0; row < dataset->RowCount(); ++row) {
                const CurrentRow current{dataset, row};
                if (Status placed = PlaceFlowBand(i, &current); !placed) {
                    return placed;
                }
            }
        }
        return FinishPage();
    }

  private:
    // A band laid out at the top of the page, before its vertical place is known.
    struct Laid {
        PlacedBand band;
        std::vector<PlacedObject> objects;
    };

    // A band printed only when a dataset has rows, and it has none.
    bool Skipped(const Band& band) const {
        return !band.when_rows.empty() && data_.FindDataset(band.when_rows)->RowCount() == 0;
    }

    // A roll has no page height, so roll_max_length is the length at which its content breaks to a
    // next page.
    double PageLength() const { return tmpl_.page.height.value_or(tmpl_.page.roll_max_length); }

    // The band's objects with their texts filled in, its height grown to hold wrapped texts.
    Laid LayOutBand(std::size_t band_index, const CurrentRow* row) const {
        const Band& band = tmpl_.bands[band_index];
        Laid laid;
        laid.band.band_index = band_index;
        // Boxes are relative to the band's top until Put adds the page position; each object's x
        // adds the left margin.
        laid.band.box = {tmpl_.page.margins.left, 0, ContentWidth(), band.height};
        if (row != nullptr) {
            laid.band.row = row->index;
        }
        for (std::size_t i = 0; i < band.objects.size(); ++i) {
            const ReportObject& object = band.objects[i];
            PlacedObject placed{
                band_index,
                i,
                MmRect{laid.band.box.x + object.x, object.y, object.width, object.height},
                {}};
            if (const auto* text = std::get_if<TextObject>(&object.content)) {
                placed.text = FillReferences(text->text, data_, row, text->decimals);
                if (text->word_wrap) {
                    placed.box.height =
                        std::max(placed.box.height,
                                 measurer_.WrappedHeight(*text, placed.text, placed.box.width));
                }
            }
            // The band grows to its lowest object. E.g. a band 8 high with a text at y 2 that
            // wraps to 9 high becomes 11 high.
            laid.band.box.height = std::max(laid.band.box.height, placed.box.y + placed.box.height);
            laid.objects.push_back(std::move(placed));
        }
        return laid;
    }

    double ContentWidth() const {
        return tmpl_.page.width - tmpl_.page.margins.left - tmpl_.page.margins.right;
    }

    std::vector<Laid> LayOutPageBands(BandKind kind) const {
        std::vector<Laid> bands;
        for (std::size_t i = 0; i < tmpl_.bands.size(); ++i) {
            if (tmpl_.bands[i].kind == kind && !Skipped(tmpl_.bands[i])) {
                // Page bands get no row, so their column references print empty.
                bands.push_back(LayOutBand(i, nullptr));
            }
        }
        return bands;
    }

    void Put(Laid&& laid) {
        laid.band.box.y = y_;
        for (PlacedObject& object : laid.objects) {
            object.box.y += y_;
        }
        y_ += laid.band.box.height;
        page_.bands.push_back(std::move(laid.band));
        for (PlacedObject& object : laid.objects) {
            page_.objects.push_back(std::move(object));
        }
    }

    void StartPage() {
        page_ = LaidOutPage{};
        page_.width = tmpl_.page.width;
        y_ = tmpl_.page.margins.top;
        for (Laid& header : LayOutPageBands(BandKind::kPageHeader)) {
            Put(std::move(header));
        }
        // Footers are laid out now so that their height can be reserved. E.g. a page length of
        // 297, a bottom margin of 10 and 15 of footers give flow bands a bottom of 272.
        footers_ = LayOutPageBands(BandKind::kPageFooter);
        double footer_height = 0;
        for (const Laid& footer : footers_) {
            footer_height += footer.band.box.height;
        }
        bottom_ = PageLength() - tmpl_.page.margins.bottom - footer_height;
        flow_on_page_ = false;
    }

    Status PlaceFlowBand(std::size_t band_index, const CurrentRow* row) {
        Laid laid = LayOutBand(band_index, row);
        // A band taller than a whole page goes on a page of its own and is cut at its edge.
        if (flow_on_page_ && y_ + laid.band.box.height > bottom_) {
            if (Status finished = FinishPage(); !finished) {
                return finished;
            }
            // StartPage must follow FinishPage, because FinishPage moved the footers out and
            // StartPage lays them out again.
            StartPage();
        }
        Put(std::move(laid));
        flow_on_page_ = true;
        return Success();
    }

    Status FinishPage() {
        if (tmpl_.page.height) {
            y_ = std::max(y_, bottom_);  // footers at the foot of a fixed page
        }
        for (Laid& footer : footers_) {
            Put(std::move(footer));
        }
        // A roll page ends at its content plus the bottom margin, e.g. content to 83 and a margin
        // of 5 give 88. It is never shorter than kMinPageLength.
        page_.height =
            tmpl_.page.height.value_or(std::max(kMinPageLength, y_ + tmpl_.page.margins.bottom));
        return sink_(std::move(page_));
    }

    const ReportTemplate& tmpl_;
    const ReportData& data_;
    const PageSink& sink_;
    TextMeasurer measurer_;
    LaidOutPage page_;
    std::vector<Laid> footers_;
    // y_ is the top of the next band, in millimetres from the page's top edge. bottom_ is the
    // lowest a flow band may reach before a next page opens.
    double y_ = 0;
    double bottom_ = 0;
    bool flow_on_page_ = false;
};

}  // namespace

Status CheckDatasets(const ReportTemplate& tmpl, const ReportData& data) {
    for (std::size_t i = 0; i < tmpl.bands.size(); ++i) {
        const Band& band = tmpl.bands[i];
        // Data bands are checked for their dataset and other bands for their when_rows one, while
        // an empty name is not checked. The first unknown name fails.
        const std::string& dataset = band.kind == BandKind::kData ? band.dataset : band.when_rows;
        if (!dataset.empty() && data.FindDataset(dataset) == nullptr) {
            return Failure{"bands[" + std::to_string(i) + "]: the report has no dataset \"" +
                           dataset + "\""};
        }
    }
    return Success();
}

Status LayOutPages(const ReportTemplate& tmpl, const ReportData& data, const PageSink& sink) {
    return Paginator(tmpl, data, sink).Run();
}

}  // namespace report
