#pragma once
// Lays a report out page by page: the page header bands open each page, the title, data and
// summary bands follow in the template's order (a data band once per row of its dataset), the
// page footer bands close each page. A band that does not fit on what is left of a page opens
// the next one; a band never splits. A roll's page is as long as its content, and the content
// goes on on a next page when it would pass the roll's page length.
#include <functional>

#include "report/core/report_data.h"
#include "report/core/report_template.h"
#include "report/render/report_renderer.h"

namespace report {

// Called with each page as soon as it is complete; a failure it returns ends the layout.
using PageSink = std::function<Status(LaidOutPage&& page)>;

// Fails when a band names a dataset the report does not have.
Status CheckDatasets(const ReportTemplate& tmpl, const ReportData& data);

// Fails before the first page when a data band names a dataset the report does not have.
Status LayOutPages(const ReportTemplate& tmpl, const ReportData& data, const PageSink& sink);

}  // namespace report
