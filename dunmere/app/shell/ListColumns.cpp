/*
 * Measures a report list's titles and cells in pixels to widen its columns, and adds up the widths
 * the columns have at that moment, so a caller sizing the list has to widen first and ask for the
 * total afterwards.
 */
#include "dunmere/app/shell/ListColumns.h"

#include <wx/dcclient.h>
#include <wx/listctrl.h>
#include <wx/settings.h>

#include <algorithm>

namespace Brisel {
namespace Sync {

namespace {

// Room beside the text: the toolkit's cell padding on both sides and a column's small image.
constexpr int kCellMargin = 16;
constexpr int kImageRoom = 20;

}  // namespace

void widenColumnsToFit(wxListCtrl* list, std::initializer_list<int> columns) {
    if (!list || !list->InReportView()) return;
    wxClientDC dc(list);
    dc.SetFont(list->GetFont());
    wxFont bold = list->GetFont();
    bold.MakeBold();  // some themes draw the headers in bold: leave room for that
    for (int column : columns) {
        if (column < 0 || column >= list->GetColumnCount()) continue;
        wxListItem title;
        title.SetMask(wxLIST_MASK_TEXT);
        list->GetColumn(column, title);
        dc.SetFont(bold);
        int needed = dc.GetTextExtent(title.GetText()).GetWidth() + kCellMargin;
        // The titles were measured in bold, so the list's own font has to be selected again before
        // its cells are measured.
        dc.SetFont(list->GetFont());
        for (long row = 0; row < list->GetItemCount(); ++row) {
            wxListItem cell;
            cell.SetId(row);
            cell.SetColumn(column);
            cell.SetMask(wxLIST_MASK_TEXT | wxLIST_MASK_IMAGE);
            list->GetItem(cell);
            const int image = cell.GetImage() >= 0 ? kImageRoom : 0;
            // A cell whose text is 100 pixels wide needs 100 + 16 = 116, or 136 with an image; the
            // widest of title and cells wins.
            needed = std::max(needed, dc.GetTextExtent(cell.GetText()).GetWidth() + kCellMargin + image);
        }
        if (list->GetColumnWidth(column) < needed) list->SetColumnWidth(column, needed);
    }
}

int widthForColumns(wxListCtrl* list) {
    // What the client area leaves out, such as the frame, comes on top of the columns.
    int width = list->GetSize().x - list->GetClientSize().x;
    for (int column = 0; column < list->GetColumnCount(); ++column) width += list->GetColumnWidth(column);
    return width + wxSystemSettings::GetMetric(wxSYS_VSCROLL_X, list);
}

}  // namespace Sync
}  // namespace Brisel
