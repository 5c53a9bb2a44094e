// Report lists whose columns show their whole title and every cell at their first showing.
// GUI thread only.
#pragma once

#include <initializer_list>

class wxListCtrl;

namespace Brisel {
namespace Sync {

// Widens each of the given columns of a report list that is narrower than its title or one of
// its cells (as the list's font draws them, with room for the cell padding); never narrows one.
// Columns of free text (messages, paths) are left out by the callers: they keep their width.
void widenColumnsToFit(wxListCtrl* list, std::initializer_list<int> columns);

// The width the list needs to show all its columns side by side: their widths, its frame and a
// vertical scroll bar's room. A list narrower than that cuts its last columns at its edge.
int widthForColumns(wxListCtrl* list);

}  // namespace Sync
}  // namespace Brisel
