// The Metadata page's model: attributes read from set records, the date forms the date editor
// reads and writes, values collected by editor kind for a Save, and the "Add" choice's states.
#include <gtest/gtest.h>

#include "dunmere/app/properties/logic/MetadataModel.h"

using namespace Brisel::Sync;
using Nimbrel::makeSAXRecord;
using Nimbrel::SAXRecord;
using Nimbrel::SAXRecordList;

namespace {

SAXRecord record(std::initializer_list<std::pair<const std::string, std::string>> fields) {
    return makeSAXRecord(fields);
}

// The required flag is stored as text, "1" or "0", because that is the form isRequired reads.
MetadataAttributes attribute(const std::string& id, const std::string& name, const std::string& type,
                             const std::string& value = "", bool required = false) {
    MetadataAttributes a;
    a.attributeId = id;
    a.name = name;
    a.dataType = type;
    a.value = value;
    a.required = required ? "1" : "0";
    return a;
}

}  // namespace

// Each key carries its attribute's index, as in attribute1_name, so one flat record is taken apart
// into separate attributes. The predefined values of an attribute are joined with commas into a
// single text.
TEST(MetadataModel, ParseAttributesOfAServerRecord) {
    // The shape the server sends: set fields and every attribute's fields side by side.
    auto set = record({{"id", "1"},
                       {"name", "Document"},
                       {"attributes_total", "2"},
                       {"attribute0_attributeid", "11"},
                       {"attribute0_name", "Author"},
                       {"attribute0_description", "Who wrote it"},
                       {"attribute0_disabled", "0"},
                       {"attribute0_required", "1"},
                       {"attribute0_datatype", "1"},
                       {"attribute0_defaultvalue", "nobody"},
                       {"attribute0_value", "Ann"},
                       {"attribute1_attributeid", "14"},
                       {"attribute1_name", "Colour"},
                       {"attribute1_datatype", "6"},
                       {"attribute1_predefinedvalues_total", "3"},
                       {"attribute1_predefinedvalue0", "red"},
                       {"attribute1_predefinedvalue1", "green"},
                       {"attribute1_predefinedvalue2", "blue"},
                       {"attribute1_value", ""}});
    auto attributes = parseAttributes(set);
    ASSERT_EQ(attributes.size(), 2u);
    const MetadataAttributes& a = attributes[0];
    EXPECT_EQ(a.attributeId, "11");
    EXPECT_EQ(a.name, "Author");
    EXPECT_EQ(a.description, "Who wrote it");
    EXPECT_EQ(a.disabled, "0");
    EXPECT_TRUE(a.isRequired());
    EXPECT_EQ(a.dataType, "1");
    EXPECT_EQ(a.defaultValue, "nobody");
    EXPECT_EQ(a.value, "Ann");
    // Without predefined value keys the list stays empty, and a missing required field, as in the
    // second attribute, reads as not required.
    EXPECT_EQ(a.enumValues, "");
    EXPECT_EQ(attributes[1].attributeId, "14");
    EXPECT_EQ(attributes[1].enumValues, "red,green,blue");
    EXPECT_FALSE(attributes[1].isRequired());
    EXPECT_EQ(attributes[1].shownValue(), "");
}

// A count in the double digits is what brings out a prefix mix-up: "attribute1" is also the
// beginning of "attribute10" and "attribute11", so the index has to be matched together with the
// underscore after it.
TEST(MetadataModel, ParseAttributesEdgeCases) {
    // Twelve attributes: attribute 1 never takes the keys of attributes 10 and 11.
    auto twelve = record({{"attributes_total", "12"}});
    for (int n = 0; n < 12; ++n) {
        (*twelve)["attribute" + std::to_string(n) + "_attributeid"] = "id" + std::to_string(n);
        (*twelve)["attribute" + std::to_string(n) + "_name"] = "name" + std::to_string(n);
    }
    auto many = parseAttributes(twelve);
    ASSERT_EQ(many.size(), 12u);
    for (int n = 0; n < 12; ++n) {
        EXPECT_EQ(many[n].attributeId, "id" + std::to_string(n));
        EXPECT_EQ(many[n].name, "name" + std::to_string(n));
    }

    // "type" sorts after "datatype" and wins; predefined values in key order, not numeric.
    auto keyed = record({{"attributes_total", "3abc"},
                         {"attribute0_datatype", "5"},
                         {"attribute0_type", "4"},
                         {"attribute0_required", "true"},
                         {"attribute1_enumvalues", "a,b"},
                         {"attribute1_predefinedvalue0", "c"},
                         {"attribute1_required", "1 "},
                         {"attribute3_name", "never read"}});
    // Eleven values are needed to show the order: as text, predefinedvalue10 sorts between
    // predefinedvalue1 and predefinedvalue2, so a10 lands before a2 in the joined list.
    for (int i = 0; i <= 10; ++i)
        (*keyed)["attribute2_predefinedvalue" + std::to_string(i)] = "a" + std::to_string(i);
    auto three = parseAttributes(keyed);
    // The total "3abc" reads as its leading number 3, so indexes 0 to 2 are taken and attribute3
    // is left alone.
    ASSERT_EQ(three.size(), 3u);
    EXPECT_EQ(three[0].dataType, "4");
    // Only the exact text "1" means required. Here "true" does not count, and neither does "1 "
    // with its trailing space in the next attribute.
    EXPECT_FALSE(three[0].isRequired());
    // The first predefined value is added without a comma, so after an enumvalues text of "a,b"
    // the c joins directly onto the b.
    EXPECT_EQ(three[1].enumValues, "a,bc");
    EXPECT_FALSE(three[1].isRequired());
    EXPECT_EQ(three[2].enumValues, "a0,a1,a10,a2,a3,a4,a5,a6,a7,a8,a9");
    EXPECT_EQ(three[2].attributeId, "");  // absent id: the record is still there, id empty

    // A total that is empty, negative, zero or does not begin with a number gives no attributes,
    // even though a field for attribute 0 is present.
    for (const std::string total : {"", "-1", "x3", "0"}) {
        EXPECT_TRUE(parseAttributes(record({{"attributes_total", total}, {"attribute0_name", "a"}})).empty())
            << total;
    }
    EXPECT_TRUE(parseAttributes(record({{"attribute0_name", "a"}})).empty());
    // A count no record could describe is cut to the record's size, not followed.
    EXPECT_EQ(parseAttributes(record({{"attributes_total", "2147483647"}, {"attribute0_name", "a"}})).size(), 2u);
    // A default-constructed record, unlike the filled ones above, has no fields behind it and also
    // gives an empty list.
    EXPECT_TRUE(parseAttributes(SAXRecord()).empty());
}

// Splitting keeps empty items and spaces, so a text with two commas gives three items; only the
// empty text gives none. Joining is therefore not fully reversible: a list with one empty item
// becomes "", which splits back into no items.
TEST(MetadataModel, ListTexts) {
    EXPECT_EQ(splitItems(""), std::vector<std::string>{});
    EXPECT_EQ(splitItems("a,,b"), (std::vector<std::string>{"a", "", "b"}));
    EXPECT_EQ(splitItems("x,y,"), (std::vector<std::string>{"x", "y", ""}));
    EXPECT_EQ(splitItems(" a , b"), (std::vector<std::string>{" a ", " b"}));
    EXPECT_EQ(joinItems({}), "");
    EXPECT_EQ(joinItems({"a", "", "b"}), "a,,b");
    EXPECT_EQ(joinItems({""}), "");
}

// Accepted are year-month-day, with or without a time after a space, and day.month.year without a
// time. The shown text puts the stored pieces in a new order without padding them, so 2023-5-7
// becomes 5/7/2023.
TEST(MetadataModel, StoredDatesTheEditorReads) {
    struct Case {
        std::string text;
        bool readable;
        CalendarDay day;
        std::string shown;
    } cases[] = {
        {"2023-05-17 10:20:30", true, {2023, 5, 17}, "05/17/2023"},
        {"2023-5-7 00:00:00", true, {2023, 5, 7}, "5/7/2023"},
        {"2024-02-29 00:00:00", true, {2024, 2, 29}, "02/29/2024"},
        // The two forms the editor also reads now.
        {"2023-05-17", true, {2023, 5, 17}, "05/17/2023"},
        {"17.05.2023", true, {2023, 5, 17}, "05/17/2023"},
        {"7.5.2023", true, {2023, 5, 7}, "5/7/2023"},
        // Not dates, or not days the calendar has.
        {"", false, {}, ""},
        {"2023-13-01 00:00:00", false, {}, ""},
        {"2023-02-30 00:00:00", false, {}, ""},
        {"2023-02-29", false, {}, ""},
        {"31.04.2023", false, {}, ""},
        {"2023-05-17T10:20:30", false, {}, ""},
        {"2023-05", false, {}, ""},
        {"2023-05-17-01 00:00", false, {}, ""},
        {"17/05/2023", false, {}, ""},
        {"17.05.2023 10:00", false, {}, ""},
        {"2023-05-1x", false, {}, ""},
        {"next spring", false, {}, ""},
        {"0000-01-01 00:00:00", false, {}, ""},
    };
    for (const auto& c : cases) {
        // Day and text start with recognisable values, so the test can see that a refused date
        // leaves the shown text as it was.
        CalendarDay day{1, 1, 1};
        std::string shown = "untouched";
        EXPECT_EQ(readStoredDate(c.text, day, shown), c.readable) << c.text;
        if (!c.readable) {
            EXPECT_EQ(shown, "untouched") << c.text;
            continue;
        }
        // The calendar check includes leap years: 29 February is accepted for 2024 and refused for
        // 2023.
        EXPECT_EQ(day.year, c.day.year) << c.text;
        EXPECT_EQ(day.month, c.day.month) << c.text;
        EXPECT_EQ(day.day, c.day.day) << c.text;
        EXPECT_EQ(shown, c.shown) << c.text;
    }
    // Writing pads month and day to two digits and sets the time to midnight. The text for a
    // picked day is padded too, unlike the one shown for a stored date.
    EXPECT_EQ(writeDate({2023, 5, 7}), "2023-05-07 00:00:00");
    EXPECT_EQ(writeDate({2023, 12, 31}), "2023-12-31 00:00:00");
    EXPECT_EQ(pickedDateText({2023, 5, 7}), "05/07/2023");
    // Years below 1000 keep four digits, so the server's form reads them back.
    const CalendarDay early[] = {{999, 1, 2}, {45, 3, 4}, {1, 1, 1}};
    // Year 45 is written as 0045-03-04 00:00:00, which is 19 characters, and read back as
    // 03/04/0045, which is 10. Without the leading zeros neither length would hold.
    for (const auto& d : early) {
        const std::string text = writeDate(d);
        CalendarDay back;
        std::string shown;
        EXPECT_EQ(text.size(), 19u) << text;
        ASSERT_TRUE(readStoredDate(text, back, shown)) << text;
        EXPECT_EQ(back.year, d.year);
        EXPECT_EQ(shown.size(), 10u) << shown;
    }
    EXPECT_EQ(writeDate({999, 1, 2}), "0999-01-02 00:00:00");
    EXPECT_EQ(pickedDateText({999, 1, 2}), "01/02/0999");
}

// Each editor yields two entries under its own index, one for the attribute id and one for the
// value. The control and the type code together decide which field of the reading supplies the
// value.
TEST(MetadataModel, ValuesCollectedByEditorKind) {
    std::vector<EditorReading> editors(8);
    editors[0].attribute = attribute("11", "Author", "1");
    // The text looks like another form field, but it is collected unchanged under attribute0_value
    // and leaves the id 11 alone. Any encoding for transport is thus not done at this point.
    editors[0].text = "a&attribute0_attributeid=7";
    editors[1].attribute = attribute("12", "Reviewed", "4");
    editors[1].control = EditorControl::checkBox;
    editors[1].checked = true;
    editors[2].attribute = attribute("13", "Due", "5", "2023-05-17 10:20:30");
    editors[2].control = EditorControl::calendar;
    // The stored value has a time of 10:20:30, but what is collected comes from the calendar's
    // day, so the time becomes 00:00:00.
    editors[2].date = {2023, 5, 17};
    editors[3].attribute = attribute("14", "Colour", "6");
    editors[3].control = EditorControl::choice;
    editors[3].text = "blue";
    editors[4].attribute = attribute("15", "Tags", "7");
    editors[4].control = EditorControl::list;
    // The last item is empty and must survive: three items are joined with two commas into
    // "50%,+,". The percent and plus signs are kept as they are.
    editors[4].items = {"50%", "+", ""};
    // "04" is the number 4; a number without an editor of its own is a text field, saved.
    editors[5].attribute = attribute("16", "Odd", "04");
    // The box is left at its default, which is collected as "false"; an unchecked box still sends
    // a value.
    editors[5].control = EditorControl::checkBox;
    editors[6].attribute = attribute("17", "Nine", "9");
    editors[6].text = "nine";
    editors[7].attribute = attribute("18", "Code", "2");
    editors[7].text = "\xC3\xA9t\xC3\xA9";

    // The second argument is the number of values to collect, here one for each of the eight
    // editors.
    CollectedValues all = collectValues(editors, 8);
    ASSERT_TRUE(all.complete);
    EXPECT_EQ(all.values,
              (std::map<std::string, std::string>{{"attribute0_attributeid", "11"},
                                                  {"attribute0_value", "a&attribute0_attributeid=7"},
                                                  {"attribute1_attributeid", "12"},
                                                  {"attribute1_value", "true"},
                                                  {"attribute2_attributeid", "13"},
                                                  {"attribute2_value", "2023-05-17 00:00:00"},
                                                  {"attribute3_attributeid", "14"},
                                                  {"attribute3_value", "blue"},
                                                  {"attribute4_attributeid", "15"},
                                                  {"attribute4_value", "50%,+,"},
                                                  {"attribute5_attributeid", "16"},
                                                  {"attribute5_value", "false"},
                                                  {"attribute6_attributeid", "17"},
                                                  {"attribute6_value", "nine"},
                                                  {"attribute7_attributeid", "18"},
                                                  {"attribute7_value", "\xC3\xA9t\xC3\xA9"}}));

    // Collection stops once `count` values are in; unchecked box gives "false".
    editors[1].checked = false;
    CollectedValues two = collectValues(editors, 2);
    // Two editors with two entries each make four; the remaining six editors are not collected.
    EXPECT_EQ(two.values.size(), 4u);
    EXPECT_EQ(two.values["attribute1_value"], "false");
    EXPECT_TRUE(collectValues(editors, 0).values.empty());

    // A control of the wrong class for its code is skipped.
    std::vector<EditorReading> wrong(1);
    // Code 4 calls for a check box but the reading says text. The mismatch produces no entry at
    // all, not even the attribute id.
    wrong[0].attribute = attribute("12", "Reviewed", "4");
    wrong[0].control = EditorControl::text;
    EXPECT_TRUE(collectValues(wrong, 1).values.empty());
}

// The page builds the editor editorFor names, and Save reads that same editor: a typed value is
// sent and a required empty one is reported, whatever the code's text.
TEST(MetadataModel, PageAndSaveReadTheTypeCodeAlike) {
    // A code is taken as a number only if it consists of digits alone. Leading zeros are fine, so
    // "04" is 4 and "007" is 7, but a sign, a space or a trailing letter makes it an ordinary text
    // field.
    struct Case {
        const char* code;
        EditorControl control;
    } cases[] = {
        {"1", EditorControl::text},     {"3", EditorControl::text},     {"9", EditorControl::text},
        {"0", EditorControl::text},     {"", EditorControl::text},      {" 5", EditorControl::text},
        {"6x", EditorControl::text},    {"+7", EditorControl::text},    {"-4", EditorControl::text},
        {"5 ", EditorControl::text},    {"4", EditorControl::checkBox}, {"04", EditorControl::checkBox},
        {"5", EditorControl::calendar}, {"6", EditorControl::choice},   {"007", EditorControl::list},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string("type '") + c.code + "'");
        std::vector<EditorReading> editors(1);
        editors[0].attribute = attribute("21", "Owner", c.code, "", true);
        // Asserted and not merely expected, because the reading below is built for this control;
        // with a different one the later checks would say nothing.
        ASSERT_EQ(editorFor(editors[0].attribute), c.control);
        editors[0].control = c.control;
        // All the fields of the reading are filled, so whichever one the control uses has a value.
        // An empty result can then only mean that the editor was skipped.
        editors[0].text = "typed";
        editors[0].items = {"typed"};
        editors[0].checked = true;
        editors[0].date = {2023, 6, 1};
        editors[0].datePicked = true;
        CollectedValues got = collectValues(editors, 1);
        ASSERT_TRUE(got.complete);
        EXPECT_EQ(got.values["attribute0_attributeid"], "21");
        EXPECT_FALSE(got.values["attribute0_value"].empty());
        // A check box gives true or false and the calendar has a picked day here, so clearing the
        // text and the items could not make either of them empty.
        if (c.control == EditorControl::checkBox || c.control == EditorControl::calendar) continue;
        editors[0].text.clear();
        editors[0].items.clear();
        // The attribute is required, so once its text and items are empty the collection must
        // report it instead of sending an empty value or passing over it.
        EXPECT_FALSE(collectValues(editors, 1).complete);
    }
}

// The value decides first and the default steps in when it is empty. If that text is a readable
// date, or the user has picked a day, the calendar's day is sent; otherwise the text goes back
// unchanged.
TEST(MetadataModel, DatesTheUserDidNotPickGoBackAsStored) {
    struct Case {
        std::string value, defaultValue;
        bool picked;
        std::string sent;
    } cases[] = {
        // Readable: the calendar shows it, so the calendar's day is what is saved.
        {"2023-05-17 10:20:30", "", false, "2023-06-01 00:00:00"},
        {"17.05.2023", "", false, "2023-06-01 00:00:00"},
        // Unreadable and untouched: the stored text, not today's date.
        {"next spring", "", false, "next spring"},
        {"17/05/2023", "", false, "17/05/2023"},
        {"", "", false, ""},
        {"", "whenever", false, "whenever"},
        {"", "2022-01-02", false, "2023-06-01 00:00:00"},
        // Picked by the user: always the picked day.
        {"next spring", "", true, "2023-06-01 00:00:00"},
        {"", "", true, "2023-06-01 00:00:00"},
    };
    for (const auto& c : cases) {
        std::vector<EditorReading> editors(1);
        editors[0].attribute = attribute("13", "Due", "5", c.value);
        editors[0].attribute.defaultValue = c.defaultValue;
        editors[0].control = EditorControl::calendar;
        // This day matches none of the stored dates, so the value sent shows whether it came from
        // the calendar or from the stored text.
        editors[0].date = {2023, 6, 1};
        editors[0].datePicked = c.picked;
        CollectedValues got = collectValues(editors, 1);
        // With an empty value the default "whenever" is not a date and is sent as it stands, while
        // the default 2022-01-02 is readable and so gives way to the calendar's day.
        EXPECT_EQ(got.values["attribute0_value"], c.sent) << c.value << " / " << c.defaultValue;
    }
}

// For a list the number of items counts, not the joined text: one empty item satisfies the
// requirement although it joins to "". Check box and calendar are complete even when no text is
// given.
TEST(MetadataModel, RequiredValuesStopTheSave) {
    const std::string missing =
        " - value missing Attribute value has to be specified when attribute is marked as required";
    struct Case {
        EditorControl control;
        std::string type;
        std::string text;
        std::vector<std::string> items;
        bool complete;
    } cases[] = {
        {EditorControl::text, "1", "", {}, false},    {EditorControl::text, "3", "x", {}, true},
        {EditorControl::choice, "6", "", {}, false},  {EditorControl::choice, "6", "red", {}, true},
        {EditorControl::list, "7", "", {}, false},    {EditorControl::list, "7", "", {""}, true},
        {EditorControl::checkBox, "4", "", {}, true}, {EditorControl::calendar, "5", "", {}, true},
    };
    for (const auto& c : cases) {
        std::vector<EditorReading> editors(3);
        // The first editor is complete and comes before the one under test, so there is already a
        // collected value when the missing one is met.
        editors[0].attribute = attribute("1", "First", "1");
        editors[0].text = "ok";
        editors[1].attribute = attribute("2", "Owner", c.type, "", true);
        editors[1].control = c.control;
        editors[1].text = c.text;
        editors[1].items = c.items;
        editors[2].attribute = attribute("3", "Later", "1", "", true);  // empty too: never named
        editors[2].text = "later";
        CollectedValues got = collectValues(editors, 3);
        EXPECT_EQ(got.complete, c.complete) << c.type;
        if (!c.complete) {
            // The message is a fixed opening, the attribute's name and a fixed ending, with Owner
            // standing between them here.
            EXPECT_EQ(got.missingMessage, "Following errors were found: Owner" + missing);
            // A stopped save returns no values, not even those of the first editor, so a caller
            // cannot send a partial set by mistake.
            EXPECT_TRUE(got.values.empty());
        }
    }
}

// Sets are offered when their write field holds "1" or "2"; those with "0" or an empty field are
// left out. Of the four sets, Document and Wide remain, with the first one selected.
TEST(MetadataModel, AddChoiceStates) {
    SAXRecordList meta{record({{"total", "4"}})};
    SAXRecordList sets{
        record({{"name", "Document"}, {"write", "1"}}), record({{"name", "Retention"}, {"write", "0"}}),
        record({{"name", "Wide"}, {"write", "2"}}), record({{"name", "Empty"}, {"write", ""}})};
    AddChoice choice;
    ASSERT_TRUE(choice.offer(meta, sets));
    EXPECT_EQ(choice.items, (std::vector<std::string>{"Document", "Wide"}));
    EXPECT_EQ(choice.selected(), "Document");
    EXPECT_TRUE(choice.choiceEnabled);
    EXPECT_TRUE(choice.addEnabled);

    // Adding both: then the placeholder, disabled, and the Add button off.
    choice.takeSelected();
    EXPECT_EQ(choice.items, std::vector<std::string>{"Wide"});
    EXPECT_EQ(choice.selected(), "Wide");
    choice.takeSelected();
    // The placeholder is a real entry at index 0, so the items alone do not tell whether there is
    // something to add. The two enabled flags do, and both must be off while it is shown.
    EXPECT_EQ(choice.items, std::vector<std::string>{"No metadata available"});
    EXPECT_EQ(choice.selection, 0);
    EXPECT_FALSE(choice.choiceEnabled);
    EXPECT_FALSE(choice.addEnabled);

    // Removing one puts it back, selected, and replaces the placeholder.
    choice.putBack("Document");
    EXPECT_EQ(choice.items, std::vector<std::string>{"Document"});
    EXPECT_EQ(choice.selected(), "Document");
    EXPECT_TRUE(choice.choiceEnabled);
    EXPECT_TRUE(choice.addEnabled);
    choice.putBack("Wide");
    // The name goes after the ones already there, and the selection moves to it, away from
    // Document.
    EXPECT_EQ(choice.items, (std::vector<std::string>{"Document", "Wide"}));
    EXPECT_EQ(choice.selected(), "Wide");

    // Fewer records than "total", a total of 0, no meta record.
    AddChoice shortReply;
    // The total promises nine sets but one record is present, so reading must stop at whichever
    // limit comes first.
    shortReply.offer({record({{"total", "9"}})}, {sets[0]});
    EXPECT_EQ(shortReply.items, std::vector<std::string>{"Document"});
    AddChoice none;
    // A total of 0 is still a proper answer: the call returns true and sets up the placeholder,
    // although the records passed along contain sets that could be written to.
    ASSERT_TRUE(none.offer({record({{"total", "0"}})}, sets));
    EXPECT_EQ(none.items, std::vector<std::string>{"No metadata available"});
    EXPECT_FALSE(none.addEnabled);
    EXPECT_FALSE(none.choiceEnabled);
    AddChoice onlyReadOnly;
    // The total is not zero here, but its one set cannot be written to, so the list ends up empty
    // after filtering and gets the placeholder as well.
    onlyReadOnly.offer({record({{"total", "1"}})}, {sets[1]});
    EXPECT_EQ(onlyReadOnly.items, std::vector<std::string>{"No metadata available"});
    AddChoice untouched;
    // Without a meta record the call returns false and changes nothing: no placeholder is set and
    // the Add flag keeps its initial true. A caller can tell this from an empty offer by the
    // return value.
    EXPECT_FALSE(untouched.offer({}, sets));
    EXPECT_TRUE(untouched.items.empty());
    EXPECT_TRUE(untouched.addEnabled);
}

// The search compares names exactly, case included, and looks only at as many records as the total
// allows. With a total of 1 just A is examined, so B is not found although it is in the list.
TEST(MetadataModel, FindSetByName) {
    SAXRecordList sets{record({{"name", "A"}}), record({{"name", "B"}}), record({{"name", "B"}})};
    EXPECT_EQ(findSetByName({record({{"total", "3"}})}, sets, "B"), 1);   // the first of two
    EXPECT_EQ(findSetByName({record({{"total", "1"}})}, sets, "B"), -1);  // beyond "total"
    EXPECT_EQ(findSetByName({record({{"total", "3"}})}, sets, "b"), -1);
    // No meta record means a total of 0, so not even the set at index 0 is looked at.
    EXPECT_EQ(findSetByName({}, sets, "A"), -1);
    // Leading spaces are skipped and reading stops at the first character that is not a digit, so
    // " 2x" gives 2.
    EXPECT_EQ(metaTotal({record({{"total", " 2x"}})}), 2);
    EXPECT_EQ(metaTotal({}), 0);
}
