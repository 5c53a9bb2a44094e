// The properties of a server file or folder. For now only what the hub needs: a modeless dialog
// titled "<title word> Properties" for one server path, made hidden; its pages come with the
// properties window itself.
#pragma once

#include <wx/dialog.h>

#include <string>
#include <vector>

#include "connector/SAXRecord.h"

namespace Brisel {
namespace Sync {

class PropertiesDialog : public wxDialog {
public:
    PropertiesDialog(wxWindow* parent, const std::string& remotePath, const Nimbrel::SAXRecordList& records,
                     const std::string& titleWord, const std::vector<std::string>& list);

    // Fills the dialog for its path.
    void loadProperties();

    const std::string& remotePath() const { return m_remotePath; }

private:
    std::string m_remotePath;
    Nimbrel::SAXRecordList m_records;
};

}  // namespace Sync
}  // namespace Brisel
