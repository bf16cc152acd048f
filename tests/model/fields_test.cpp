#include <gtest/gtest.h>

#include <string>
#include <variant>

#include "model/fields.hpp"
#include "model/records.hpp"

namespace tw {
namespace {

// A symbol row whose every field has a value of its own: field f's number is 10 + f, its text "t<f>".
std::string every_field_json(std::optional<FieldId> nulled = std::nullopt,
                             std::optional<FieldId> left_out = std::nullopt) {
    std::string out = "{";
    for (const FieldSpec& f : FIELDS) {
        if (left_out == f.id) continue;
        if (out.size() > 1) out += ",";
        out += "\"" + std::string(f.key) + "\":";
        const auto n = static_cast<int>(f.id);
        if (nulled == f.id)
            out += "null";
        else if (f.type == FieldType::Text)
            out += "\"t" + std::to_string(n) + "\"";
        else
            out += std::to_string(10 + n) + (f.type == FieldType::Number ? ".5" : "");
    }
    return R"({"type":"snapshot","symbols":[)" + out + "}]}";
}

std::optional<SymbolRow> read_one_row(const std::string& text) {
    const auto message = read_ws_message(text);
    if (!message) return std::nullopt;
    const auto& rows = std::get<Snapshot>(*message).symbols;
    return rows.size() == 1 ? std::optional(rows[0]) : std::nullopt;
}

// Each field of the table is read from its key into the member value_of gives, and only a field the
// table calls optional may be null or left out.
TEST(FieldTable, EachFieldReadsFromItsKey) {
    const auto row = read_one_row(every_field_json());
    ASSERT_TRUE(row);
    for (const FieldSpec& f : FIELDS) {
        SCOPED_TRACE(std::string(f.key));
        EXPECT_EQ(field_by_key(f.key), f.id);
        EXPECT_EQ(&field_spec(f.id), &f);
        const auto n = static_cast<int>(f.id);
        const FieldValue value = value_of(*row, f.id);
        switch (f.type) {
            case FieldType::Text:
                EXPECT_EQ(value, FieldValue(std::string_view("t" + std::to_string(n))));
                EXPECT_EQ(text_of(*row, f.id), std::get<std::string_view>(value));
                EXPECT_EQ(number_of(*row, f.id), std::nullopt);
                break;
            case FieldType::Integer:
                EXPECT_EQ(value, FieldValue(std::int64_t{10 + n}));
                EXPECT_EQ(number_of(*row, f.id), 10 + n);
                break;
            case FieldType::Number:
                EXPECT_EQ(value, FieldValue(10.5 + n));
                EXPECT_EQ(number_of(*row, f.id), 10.5 + n);
                EXPECT_EQ(text_of(*row, f.id), std::nullopt);
                break;
        }
        const auto nulled = read_one_row(every_field_json(f.id));
        const auto left_out = read_one_row(every_field_json(std::nullopt, f.id));
        EXPECT_EQ(nulled.has_value(), !f.required);
        EXPECT_EQ(left_out.has_value(), !f.required);
        if (nulled) {
            EXPECT_TRUE(std::holds_alternative<std::monostate>(value_of(*nulled, f.id)));
        }
        if (left_out) {
            EXPECT_TRUE(std::holds_alternative<std::monostate>(value_of(*left_out, f.id)));
        }
    }
    EXPECT_EQ(field_by_key("Vol"), std::nullopt);
    EXPECT_EQ(field_by_key("float_shares"), std::nullopt);
}

// What a limit and a sort may name: the number fields filter, every field sorts, numbers descending
// first and text ascending.
TEST(FieldTable, NumbersFilterAndSortDescending) {
    for (const FieldSpec& f : FIELDS) {
        SCOPED_TRACE(std::string(f.key));
        EXPECT_EQ(f.filterable, f.type != FieldType::Text);
        EXPECT_EQ(f.descending, f.type != FieldType::Text);
        EXPECT_TRUE(f.sortable);
        EXPECT_GT(f.width, f.header.size());
    }
}

}  // namespace
}  // namespace tw
