// The metadata of a server path as the properties dialog's Metadata page works with it, without
// the toolkit: the attributes read from a set record, the stored date forms the date editor
// understands, the texts of lists and choices, the values a Save collects from the editors, and
// the state of the "Add" choice.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "connector/SAXRecord.h"

namespace Brisel {
namespace Sync {

// One attribute of a metadata set, as the set record carries it (texts as the server sent them).
struct MetadataAttributes {
    std::string attributeId;
    std::string name;
    std::string description;
    std::string disabled;
    std::string required;
    std::string dataType;
    std::string defaultValue;
    std::string value;
    std::string enumValues;

    bool isRequired() const { return required == "1"; }
    // What an editor shows: the value, or the default when the value is empty.
    const std::string& shownValue() const { return value.empty() ? defaultValue : value; }
};

// The attributes of a set record ("attributes_total" of them, in number order, but never more
// than the record has keys). Attribute N reads only the keys that begin with "attribute<N>_".
std::vector<MetadataAttributes> parseAttributes(const Nimbrel::SAXRecord& set);

// A text cut into items at every "," (empty text: no items; empty items kept, nothing trimmed).
std::vector<std::string> splitItems(const std::string& text);
// The items joined with "," (no items: "").
std::string joinItems(const std::vector<std::string>& items);

// A calendar day.
struct CalendarDay {
    int year = 0;
    int month = 0;  // 1 to 12
    int day = 0;    // 1 to 31
};

// A stored date the date editor can show: "YYYY-MM-DD HH:MM:SS" (the server's form),
// "YYYY-MM-DD" and "DD.MM.YYYY". `shown` is the month/day/year text the editor's field shows,
// made of the stored pieces. False for any other text, and for a day the calendar does not have.
bool readStoredDate(const std::string& text, CalendarDay& day, std::string& shown);
// The text a date is saved as: "YYYY-MM-DD 00:00:00" (the year in four digits).
std::string writeDate(const CalendarDay& day);
// The text the editor's field shows for a picked date: "MM/DD/YYYY" (the year in four digits).
std::string pickedDateText(const CalendarDay& day);

// What one attribute editor holds when Save reads it.
enum class EditorControl { text, checkBox, calendar, choice, list };

// The editor of an attribute, from its type code read once for the page and for Save: a code of
// decimal digits only is a number (4 check box, 5 calendar, 6 choice, 7 editable list); every
// other number, and every other text (" 5", "6x", "+7"), is a text field whose text is saved.
EditorControl editorFor(const MetadataAttributes& attribute);
struct EditorReading {
    MetadataAttributes attribute;
    EditorControl control = EditorControl::text;
    std::string text;                // text field, or the choice's selected item
    bool checked = false;            // check box
    CalendarDay date;                // calendar
    bool datePicked = false;         // the user picked a date in the calendar
    std::vector<std::string> items;  // editable list
};

// The form values of one Save: "attribute<i>_attributeid" and "attribute<i>_value" for the i-th
// value collected. Editors are read in order until `count` values are collected; an editor whose
// control is not the one editorFor gives gives no value. A date the user did not pick and the
// editor could not read goes back as it was stored.
struct CollectedValues {
    bool complete = true;        // false: a required attribute has no value; nothing may be sent
    std::string missingMessage;  // the message naming it
    std::map<std::string, std::string> values;
};
CollectedValues collectValues(const std::vector<EditorReading>& editors, int count);

// The "Add" choice of the Metadata page: either set names with one selected and both the choice
// and the Add button enabled, or the single disabled item "No metadata available".
struct AddChoice {
    static const char* const noneText;  // "No metadata available"
    std::vector<std::string> items;
    int selection = -1;
    bool choiceEnabled = true;
    bool addEnabled = true;

    // Fills it from the available sets (the first "total" records whose "write" is neither
    // empty nor "0"). A reply without a meta record changes nothing (false).
    bool offer(const Nimbrel::SAXRecordList& meta, const Nimbrel::SAXRecordList& sets);
    // Takes the selected item out before the set is added.
    void takeSelected();
    // Puts the name of a removed set back, selected.
    void putBack(const std::string& name);
    std::string selected() const;

private:
    void settle();
};

// The index of the first of the first "total" set records whose "name" is `name`; -1 when none.
int findSetByName(const Nimbrel::SAXRecordList& meta, const Nimbrel::SAXRecordList& sets,
                  const std::string& name);
// The integer value of the first meta record's "total" (0 when there is no meta record).
int metaTotal(const Nimbrel::SAXRecordList& meta);

}  // namespace Sync
}  // namespace Brisel
