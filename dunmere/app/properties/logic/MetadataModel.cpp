/*
 * Turns the server's metadata records into attribute descriptions, picks an editor for each, and
 * turns what the editors hold back into keys and values for the server. An attribute passes
 * through parseAttributes, then editorFor, then collectValues, which writes the same numbered key
 * pattern that parseAttributes reads. Separately, AddChoice keeps the state of a drop-down of
 * metadata sets that can still be added, with a placeholder item whenever none is left. Everything
 * works on records and strings; no window is touched and no request is sent.
 */
#include "dunmere/app/properties/logic/MetadataModel.h"

#include <algorithm>
#include <cctype>
#include <cstdio>

#include "dunmere/app/properties/logic/PropertiesRules.h"
#include "synccore/Translate.h"

namespace Brisel {
namespace Sync {

namespace {

// Callers pass a minimum of 1, which makes an empty text fail. The unsigned char matters: isdigit
// is undefined for the negative values a plain char may hold.
bool allDigits(const std::string& text, std::size_t minLength, std::size_t maxLength) {
    if (text.size() < minLength || text.size() > maxLength) return false;
    return std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isdigit(c) != 0; });
}

// `month` must be 1 to 12, as it indexes the table. By the leap rule February has 29 days in 2000
// but 28 in 1900.
int daysInMonth(int year, int month) {
    static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return month == 2 && leap ? 29 : days[month - 1];
}

// The month is tested before the day, so daysInMonth is never called with a month outside its
// table.
bool isCalendarDay(const CalendarDay& d) {
    return d.year >= 1 && d.year <= 9999 && d.month >= 1 && d.month <= 12 && d.day >= 1 &&
           d.day <= daysInMonth(d.year, d.month);
}

// Pads with zeros up to `width` but never cuts: year 7 at width 4 gives "0007".
std::string digits(int value, int width) {
    char text[16];
    std::snprintf(text, sizeof text, "%0*d", width, value);
    return text;
}

std::string twoDigits(int value) { return digits(value, 2); }

}  // namespace

std::vector<MetadataAttributes> parseAttributes(const Nimbrel::SAXRecord& set) {
    std::vector<MetadataAttributes> out;
    if (!set) return out;
    // Every attribute the server describes has keys of its own in the record, so a count above
    // the number of keys can only come from a broken reply; it must not make millions of editors.
    const int count = std::min<long long>(leadingNumber(Nimbrel::recordValue(set, "attributes_total")),
                                          static_cast<long long>(set->size()));
    if (count <= 0) return out;
    for (int n = 0; n < count; ++n) {
        MetadataAttributes a;
        // The closing underscore keeps "attribute1_" from also matching the keys of
        // "attribute10_".
        const std::string prefix = "attribute" + std::to_string(n) + "_";
        const std::string idKey = prefix + "attributeid";
        a.attributeId = Nimbrel::recordValue(set, idKey);
        bool predefined = false;
        // The record is sorted by key, so all keys with this prefix lie side by side: lower_bound
        // jumps to the first and the loop stops at the first key without it.
        for (auto it = set->lower_bound(prefix);
             it != set->end() && it->first.compare(0, prefix.size(), prefix) == 0; ++it) {
            const std::string& key = it->first;
            const std::string& text = it->second;
            auto has = [&key](const char* word) { return key.find(word) != std::string::npos; };
            if (key == idKey) continue;
            // The words are looked for anywhere in the key and the first match wins, so the order
            // of the tests counts. "attribute0_value" contains "_value", but
            // "attribute0_defaultvalue" does not and reaches the last test.
            if (has("name"))
                a.name = text;
            else if (has("description"))
                a.description = text;
            else if (has("disabled"))
                a.disabled = text;
            else if (has("required"))
                a.required = text;
            else if (has("datatype") || has("type"))
                a.dataType = text;
            else if (has("_value"))
                a.value = text;
            else if (has("enumvalues"))
                a.enumValues = text;
            else if (has("predefinedvalue") && !has("predefinedvalues_total")) {
                // Values arriving one per key are gathered into the comma-separated form of
                // enumValues: "red" and "blue" give "red,blue,", and the last comma is dropped
                // after the loop. The key holding their total is kept out, or its number would
                // become an item.
                a.enumValues += text + ",";
                predefined = true;
            } else if (has("defaultvalue"))
                a.defaultValue = text;
        }
        // Only a comma added above is removed; a list sent whole under "enumvalues" stays as it
        // came.
        if (predefined && !a.enumValues.empty()) a.enumValues.pop_back();
        out.push_back(std::move(a));
    }
    return out;
}

std::vector<std::string> splitItems(const std::string& text) {
    if (text.empty()) return {};
    return cutAt(text, ',');
}

std::string joinItems(const std::vector<std::string>& items) {
    std::string out;
    for (const auto& item : items) out += item + ",";
    if (!out.empty()) out.pop_back();
    return out;
}

// Accepts year-month-day, with or without a time, and day.month.year. `shown` becomes
// month/day/year with the stored digits unpadded: "2024-03-05 00:00:00" gives "03/05/2024", and
// "5.3.2024" gives "3/5/2024". On failure `day` and `shown` keep their old values.
bool readStoredDate(const std::string& text, CalendarDay& day, std::string& shown) {
    CalendarDay d;
    std::string show;
    const std::vector<std::string> dashed = cutAt(text, '-');
    const std::vector<std::string> dotted = cutAt(text, '.');
    if (dashed.size() == 3) {
        const std::vector<std::string> dayAndTime = cutAt(dashed[2], ' ');
        if (dayAndTime.size() >= 2) {
            // The server's own form, read as leniently as it always was.
            d = {leadingNumber(dashed[0]), leadingNumber(dashed[1]), leadingNumber(dayAndTime[0])};
        } else if (allDigits(dashed[0], 1, 4) && allDigits(dashed[1], 1, 2) && allDigits(dashed[2], 1, 2)) {
            d = {leadingNumber(dashed[0]), leadingNumber(dashed[1]), leadingNumber(dashed[2])};
        } else {
            return false;
        }
        // Without a time there was no space to cut at, so dayAndTime[0] is the whole third part.
        show = dashed[1] + "/" + dayAndTime[0] + "/" + dashed[0];
    } else if (dotted.size() == 3 && allDigits(dotted[0], 1, 2) && allDigits(dotted[1], 1, 2) &&
               allDigits(dotted[2], 1, 4)) {
        d = {leadingNumber(dotted[2]), leadingNumber(dotted[1]), leadingNumber(dotted[0])};
        show = dotted[1] + "/" + dotted[0] + "/" + dotted[2];
    } else {
        return false;
    }
    // The digit checks cover only the shape: "31.2.2024" passes them and is turned down here.
    if (!isCalendarDay(d)) return false;
    day = d;
    shown = show;
    return true;
}

// The time is always midnight. The result is a form that readStoredDate accepts again.
std::string writeDate(const CalendarDay& day) {
    return digits(day.year, 4) + "-" + twoDigits(day.month) + "-" + twoDigits(day.day) + " 00:00:00";
}

std::string pickedDateText(const CalendarDay& day) {
    return twoDigits(day.month) + "/" + twoDigits(day.day) + "/" + digits(day.year, 4);
}

EditorControl editorFor(const MetadataAttributes& attribute) {
    const std::string& code = attribute.dataType;
    if (code.empty() || !allDigits(code, 1, code.size())) return EditorControl::text;
    // Leading zeros are removed as text rather than by converting to a number, so a code of any
    // length cannot overflow. "004" becomes "4" and gets a check box; "000" becomes "0" and gets a
    // text field, as does any code that is not all digits.
    const std::size_t first = code.find_first_not_of('0');
    const std::string number = first == std::string::npos ? "0" : code.substr(first);
    if (number == "4") return EditorControl::checkBox;
    if (number == "5") return EditorControl::calendar;
    if (number == "6") return EditorControl::choice;
    if (number == "7") return EditorControl::list;
    return EditorControl::text;
}

CollectedValues collectValues(const std::vector<EditorReading>& editors, int count) {
    CollectedValues out;
    // Counts the attributes written, not the editors visited, so the keys are numbered from 0
    // without gaps even when an editor is passed over.
    int i = 0;
    for (const EditorReading& e : editors) {
        if (i >= count) break;
        const MetadataAttributes& a = e.attribute;
        std::string value;
        bool missing = false;
        if (e.control != editorFor(a)) continue;
        switch (e.control) {
            case EditorControl::checkBox:
                value = e.checked ? "true" : "false";
                break;
            case EditorControl::calendar: {
                // Both are thrown away; only whether the stored text can be read matters here.
                CalendarDay stored;
                std::string shown;
                // A stored text the calendar could not show was never on screen: the user did
                // not change it, so it goes back as it came rather than as the calendar's day.
                if (e.datePicked || readStoredDate(a.shownValue(), stored, shown))
                    value = writeDate(e.date);
                else
                    value = a.shownValue();
                break;
            }
            case EditorControl::choice:
                value = e.text;
                missing = a.isRequired() && value.empty();
                break;
            case EditorControl::list:
                value = joinItems(e.items);
                missing = a.isRequired() && e.items.empty();
                break;
            case EditorControl::text:
                value = e.text;
                missing = a.isRequired() && value.empty();
                break;
        }
        // The first required attribute without a value ends the collection. The values gathered so
        // far are cleared, so a caller never receives a partial set.
        if (missing) {
            out.complete = false;
            out.missingMessage = translateStd("Following errors were found: ") + a.name +
                                 translateStd(
                                     " - value missing Attribute value has to be specified when "
                                     "attribute is marked as required");
            out.values.clear();
            return out;
        }
        const std::string prefix = "attribute" + std::to_string(i) + "_";
        out.values[prefix + "attributeid"] = a.attributeId;
        out.values[prefix + "value"] = value;
        ++i;
    }
    return out;
}

// Kept untranslated in `items`, because putBack recognises the placeholder by comparing it with
// this text.
const char* const AddChoice::noneText = N_("No metadata available");

// Looks only at whether `items` is empty, so the placeholder must not be in it yet: it would pass
// for a real set and enable adding.
void AddChoice::settle() {
    if (!items.empty()) {
        selection = 0;
        choiceEnabled = true;
        addEnabled = true;
        return;
    }
    addEnabled = false;
    items.push_back(noneText);
    selection = 0;
    choiceEnabled = false;
}

// False means there was no reply to work from and nothing was changed; a reply with a total of 0
// is a valid answer and shows the placeholder.
bool AddChoice::offer(const Nimbrel::SAXRecordList& meta, const Nimbrel::SAXRecordList& sets) {
    if (meta.empty()) return false;
    const int total = metaTotal(meta);
    if (total == 0) {
        addEnabled = false;
        items.push_back(noneText);
        selection = static_cast<int>(items.size()) - 1;
        choiceEnabled = false;
        return true;
    }
    // Never reads past the records received: a total of 5 with 3 records looks at 3, and a
    // negative total at none.
    const int n = std::min<long long>(std::max(total, 0), static_cast<long long>(sets.size()));
    for (int k = 0; k < n; ++k) {
        // Only sets whose "write" is neither empty nor "0" are offered.
        const std::string write = Nimbrel::recordValue(sets[k], "write");
        if (!write.empty() && write != "0") items.push_back(Nimbrel::recordValue(sets[k], "name"));
    }
    settle();
    return true;
}

// After a removal the first remaining item is selected; taking the last one brings the placeholder
// back and disables the controls.
void AddChoice::takeSelected() {
    if (selection >= 0 && selection < static_cast<int>(items.size())) items.erase(items.begin() + selection);
    selection = -1;
    settle();
}

void AddChoice::putBack(const std::string& name) {
    auto lower = [](std::string s) {
        std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
        return s;
    };
    // A lone placeholder makes way for the returned name, which also allows adding again.
    // Otherwise the name joins the end of the list; either way it becomes the selection.
    if (items.size() == 1 && lower(items[0]) == lower(noneText)) {
        items.clear();
        addEnabled = true;
    }
    items.push_back(name);
    selection = static_cast<int>(items.size()) - 1;
    choiceEnabled = true;
}

// While the placeholder is selected this returns its text; addEnabled is what tells it from a real
// set.
std::string AddChoice::selected() const {
    return selection >= 0 && selection < static_cast<int>(items.size()) ? items[selection] : "";
}

int metaTotal(const Nimbrel::SAXRecordList& meta) {
    return meta.empty() ? 0 : leadingNumber(Nimbrel::recordValue(meta[0], "total"));
}

// The match is exact, including case, and the first of several equal names wins. Records beyond
// the stated total are ignored, as in AddChoice::offer; -1 means not found.
int findSetByName(const Nimbrel::SAXRecordList& meta, const Nimbrel::SAXRecordList& sets,
                  const std::string& name) {
    const long long n =
        std::min<long long>(std::max(metaTotal(meta), 0), static_cast<long long>(sets.size()));
    for (int k = 0; k < n; ++k)
        if (Nimbrel::recordValue(sets[k], "name") == name) return k;
    return -1;
}

}  // namespace Sync
}  // namespace Brisel
