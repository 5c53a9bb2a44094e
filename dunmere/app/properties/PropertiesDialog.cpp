#include "dunmere/app/properties/PropertiesDialog.h"

#include "dunmere/app/shell/WxSyncApp.h"

namespace Brisel {
namespace Sync {

PropertiesDialog::PropertiesDialog(wxWindow* parent, const std::string& remotePath,
                                   const Nimbrel::SAXRecordList& records, const std::string& titleWord,
                                   const std::vector<std::string>&)
    : wxDialog(parent, wxID_ANY, wxString::FromUTF8(titleWord) + wxGetApp().translate(" Properties"), wxDefaultPosition,
               wxSize(480, 560), wxDEFAULT_DIALOG_STYLE | wxRESIZE_BORDER),
      m_remotePath(remotePath),
      m_records(records) {}

void PropertiesDialog::loadProperties() {}

}  // namespace Sync
}  // namespace Brisel
