#include "Application/Log/Issue/File/IssueLog.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <exception>
#include <filesystem>
#include <fstream>
#include <functional>
#include <ios>
#include <istream>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <set>
#include <span>
#include <streambuf>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "Application/Log/Issue/Model/Category.h"
#include "Core/Utilities/Guid/Guid.h"
#include "Core/Utilities/Text/Hex.h"
#include "FileReplacement.h"
#include "ReportFields.h"

namespace kyr::log::issue {

struct IssueLogError::Details {
    Kind kind;
    std::filesystem::path path;
    std::string pointer;
    std::error_code code;
    int version;
};

IssueLogError::IssueLogError(const std::string& message) : IssueLogError(Kind::System, message) {}

IssueLogError::IssueLogError(Kind kind, const std::string& message, std::filesystem::path path,
                             std::string pointer, std::error_code code, int version)
    : std::runtime_error(message),
      details_(std::make_shared<const Details>(
          Details{kind, std::move(path), std::move(pointer), code, version})) {}

IssueLogError::~IssueLogError() = default;

IssueLogError::Kind IssueLogError::kind() const noexcept {
    return details_->kind;
}

const std::filesystem::path& IssueLogError::path() const noexcept {
    return details_->path;
}

const std::string& IssueLogError::pointer() const noexcept {
    return details_->pointer;
}

std::error_code IssueLogError::code() const noexcept {
    return details_->code;
}

int IssueLogError::version() const noexcept {
    return details_->version;
}

namespace {

using Json = nlohmann::json;
using Issues = std::vector<const IssueInstance*>;
using Kind = IssueLogError::Kind;

// Compared character by character in finish, so a change here makes the reader refuse the logs
// written before.
constexpr std::string_view kFormat = "KyrIssue issue log";
constexpr std::int64_t kVersion = 1;
// Far beyond what a host keeps (a million issues take some 250 MB), and small
// enough that a stray file of several GB is refused before it is read.
constexpr std::uint64_t kMaxDocumentBytes = std::uint64_t{4} << 30;

// Serves both directions: typeToJson looks up the name and typeAt the value. A type missing here
// is still kept, as a number.
constexpr std::array<std::pair<Category::Type, std::string_view>, 4> kTypeNames{{
    {Category::Type::Error, "Error"},
    {Category::Type::Warning, "Warning"},
    {Category::Type::Information, "Information"},
    {Category::Type::Unspecified, "Unspecified"},
}};

constexpr std::array<std::pair<WaiverStatus, std::string_view>, 3> kStatusNames{{
    {WaiverStatus::Accepted, "accepted"},
    {WaiverStatus::UnderReview, "underReview"},
    {WaiverStatus::Rejected, "rejected"},
}};

/// The name of a waiver status in the log; null for a value that no
/// enumerator has.
const std::string_view* statusName(WaiverStatus status) noexcept {
    for (const auto& [value, name] : kStatusNames) {
        if (value == status) {
            return &name;
        }
    }
    return nullptr;
}

// The deepest document that a reader takes. Version 1 needs five levels (the
// document, "issues", an entry, "objects", an object entry); the rest leaves
// room for what a later version adds, and keeps a hostile document of nothing
// but brackets from costing more than a few frames.
constexpr std::size_t kMaxDepth = 64;

// What an error's text shows of a pointer and of the fault: enough to find
// the place, however long the names or values of the document are.
constexpr std::size_t kShownPointer = 256;
constexpr std::size_t kShownWhat = 512;
constexpr std::size_t kShownValue = 96;

// --- errors ---------------------------------------------------------------

/// A fault at one place of the document; the caller adds the file.
struct DocumentError {
    Kind kind;
    std::string pointer;
    std::string what;
    int version = 0;
};

/// The document grew beyond kMaxDocumentBytes while it was read.
struct DocumentTooLarge {};

[[noreturn]] void bad(Kind kind, std::string pointer, std::string what) {
    throw DocumentError{kind, std::move(pointer), std::move(what)};
}

bool isContinuationByte(char c) noexcept {
    return (static_cast<unsigned char>(c) & 0xC0U) == 0x80U;
}

/// `text`, or its beginning and its end around an ellipsis when it is longer
/// than `limit`; a UTF-8 sequence is never cut.
std::string shortened(std::string_view text, std::size_t limit) {
    if (text.size() <= limit) {
        return std::string(text);
    }
    std::size_t head = limit / 2;
    while (head > 0 && isContinuationByte(text[head])) {
        --head;
    }
    std::size_t tail = text.size() - (limit - limit / 2);
    while (tail < text.size() && isContinuationByte(text[tail])) {
        ++tail;
    }
    std::string result(text.substr(0, head));
    result += "\xE2\x80\xA6";
    result += text.substr(tail);
    return result;
}

/// A value of the document as a message shows it.
std::string shown(const Json& value) {
    return shortened(value.dump(-1, ' ', false, Json::error_handler_t::replace), kShownValue);
}

/// The parser's message of a fault, without the tag in brackets that it
/// starts with.
std::string_view parserMessage(const std::exception& error) noexcept {
    std::string_view what = error.what();
    if (const auto end = what.find("] ");
        !what.empty() && what[0] == '[' && end != std::string_view::npos) {
        what.remove_prefix(end + 2);
    }
    return what;
}

std::string inQuotes(std::string_view name) {
    std::string text(1, '"');
    text += name;
    text += '"';
    return text;
}

std::string describe(const std::string* file, const std::string& pointer, const std::string& what) {
    std::string message = "issue log ";
    if (file != nullptr) {
        message += *file;
        message += " ";
    }
    message +=
        "at " + inQuotes(shortened(pointer, kShownPointer)) + ": " + shortened(what, kShownWhat);
    return message;
}

/// Escapes a member name as a JSON pointer token.
std::string pointerToken(std::string_view name) {
    // JSON Pointer reserves both characters, so the name a/b~c becomes a~1b~0c. Going through the
    // name once keeps the ~ of an escape from being escaped again.
    std::string token;
    token.reserve(name.size());
    for (const char c : name) {
        if (c == '~') {
            token += "~0";
        } else if (c == '/') {
            token += "~1";
        } else {
            token += c;
        }
    }
    return token;
}

std::string at(const std::string& base, std::string_view name) {
    return base + "/" + pointerToken(name);
}

std::string at(const std::string& base, std::size_t index) {
    return base + "/" + std::to_string(index);
}

// --- day counts -----------------------------------------------------------

/// The day count whose bits, most significant first, 16 hexadecimal digits
/// give: the form of one that JSON has no number for.
std::optional<double> dayCountOfBits(std::string_view digits) noexcept {
    std::array<std::uint8_t, 8> bytes{};
    if (!hex::readBytes(digits, bytes)) {
        return std::nullopt;
    }
    std::uint64_t bits = 0;
    for (const std::uint8_t byte : bytes) {
        bits = (bits << 8U) | byte;
    }
    return std::bit_cast<double>(bits);
}

// --- writing ----------------------------------------------------------------

/// Orders categories by all six fields: two that differ only in their type
/// are written as two entries, so that each issue keeps its own type.
struct CategoryLess {
    bool operator()(const Category* a, const Category* b) const noexcept {
        if (const auto order = Category::compare(*a, *b); std::is_neq(order)) {
            return std::is_lt(order);
        }
        return a->type < b->type;
    }
};

Json typeToJson(Category::Type type) {
    for (const auto& [value, name] : kTypeNames) {
        if (value == type) {
            return std::string(name);
        }
    }
    return static_cast<std::int32_t>(type);
}

Json categoryToJson(const Category& category) {
    Json entry = Json::object();
    entry["systemType"] = kyr::toString(category.systemTypeGuid);
    entry["action"] = kyr::toString(category.actionGuid);
    entry["systemInstance"] = kyr::toString(category.systemInstanceGuid);
    entry["auxiliary"] = kyr::toString(category.auxiliaryGuid);
    entry["category"] = kyr::toString(category.categoryGuid);
    entry["type"] = typeToJson(category.type);
    return entry;
}

/// A text of bytes, as the member `name` of `entry`; the message texts and the
/// texts of the triage alike.
void setText(Json& entry, const char* name, const std::string& text) {
    if (report::isWellFormedUtf8(text)) {
        entry[name] = text;
    } else {
        std::string digits;
        hex::appendBytes(digits,
                         std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()),
                         hex::Case::Lower);
        Json bytes = Json::object();
        bytes["hex"] = std::move(digits);
        entry[name] = std::move(bytes);
    }
}

/// A day count, as the member `name` of `entry`; the time stamps and the times
/// of the triage alike.
void setTime(Json& entry, const char* name, double dayCount) {
    if (std::isfinite(dayCount)) {
        // The shortest form that reads back to the same double.
        entry[name] = dayCount;
    } else {
        // JSON has no infinities or NaNs: the bits, NaN payloads included.
        std::string digits;
        hex::appendNumber(digits, std::bit_cast<std::uint64_t>(dayCount), 16, hex::Case::Lower);
        entry[name] = std::move(digits);
    }
}

bool isZero(const std::array<std::uint8_t, 20>& bytes) noexcept {
    for (const std::uint8_t byte : bytes) {
        if (byte != 0) {
            return false;
        }
    }
    return true;
}

/// The issues would make a document larger than kMaxDocumentBytes.
struct LogTooLarge {};

std::string tooLarge() {
    return "the issues take more than " + std::to_string(kMaxDocumentBytes) +
           " bytes, more than an issue log may hold";
}

/// Counts what goes out, so that no log is written that reading would refuse.
class Output {
public:
    explicit Output(std::ostream& out) : out_(out) {}

    void put(std::string_view text) {
        // Counted before the write, so the piece that would pass the limit does not reach the
        // stream. A document of exactly kMaxDocumentBytes is accepted here and by LimitedInput.
        written_ += text.size();
        if (written_ > kMaxDocumentBytes) {
            throw LogTooLarge{};
        }
        out_.write(text.data(), static_cast<std::streamsize>(text.size()));
    }

private:
    std::ostream& out_;
    std::uint64_t written_ = 0;
};

void checkWritable(const Issues& issues, const char* list, const std::string* file,
                   const std::filesystem::path& path) {
    for (std::size_t i = 0; i < issues.size(); ++i) {
        const char* fault = nullptr;
        if (issues[i] == nullptr) {
            fault = "an empty pointer";
        } else if (!issues[i]->category) {
            fault = "an issue without a category";
        }
        if (fault != nullptr) {
            const std::string pointer = at(list, i);
            throw IssueLogError(Kind::Value, describe(file, pointer, fault), path, pointer);
        }
    }
}

/// The issues of the baseline, or none.
Issues baselineIssuesOf(const Triage* triage) {
    Issues issues;
    if (triage != nullptr && triage->baseline()) {
        issues.reserve(triage->baseline()->issues.size());
        for (const IssueInstance& issue : triage->baseline()->issues) {
            issues.push_back(&issue);
        }
    }
    return issues;
}

/// The issues of the log and of the baseline, and the waivers: a status that
/// has no name (a cast made it) is refused rather than written as one that no
/// reader takes.
void checkWritable(const Issues& issues, const Issues& baselineIssues, const Triage* triage,
                   const std::string* file, const std::filesystem::path& path) {
    checkWritable(issues, "/issues", file, path);
    checkWritable(baselineIssues, "/triage/baseline/issues", file, path);
    if (triage == nullptr) {
        return;
    }
    const std::vector<Waiver>& waivers = triage->waivers();
    for (std::size_t i = 0; i < waivers.size(); ++i) {
        if (statusName(waivers[i].status) == nullptr) {
            const std::string pointer = at(at("/triage/waivers", i), "status");
            throw IssueLogError(Kind::Value,
                                describe(file, pointer, "a waiver status that has no name"), path,
                                pointer);
        }
    }
}

/// Whether a triage has anything to write.
bool hasTriage(const Triage* triage) {
    return triage != nullptr && (!triage->waivers().empty() || triage->baseline());
}

/// Gives each category of the issues its index in "categories", in the order
/// of their first issue; the issues of the log and of the baseline share one
/// list.
class CategoryTable {
public:
    std::size_t indexOf(const Category* category) {
        if (category != last_) {
            const auto [place, added] = indexOf_.try_emplace(category, categories_.size());
            if (added) {
                categories_.push_back(category);
            }
            last_ = category;
            lastIndex_ = place->second;
        }
        return lastIndex_;
    }

    std::vector<std::size_t> indexesOf(const Issues& issues) {
        std::vector<std::size_t> indexes(issues.size());
        for (std::size_t i = 0; i < issues.size(); ++i) {
            indexes[i] = indexOf(issues[i]->category.get());
        }
        return indexes;
    }

    const std::vector<const Category*>& categories() const { return categories_; }

private:
    std::map<const Category*, std::size_t, CategoryLess> indexOf_;
    std::vector<const Category*> categories_;
    const Category* last_ = nullptr;
    std::size_t lastIndex_ = 0;
};

/// Fills `entry`, reused from issue to issue, with the members of `issue`.
void setIssue(Json& entry, const IssueInstance& issue, std::size_t category) {
    entry["category"] = category;
    Json objects = Json::array();
    for (const ObjectIdentifier& object : issue.associatedObjects) {
        Json item = Json::object();
        item["object"] = kyr::toString(object.objectGuid);
        if (!isZero(object.remainder)) {
            std::string digits;
            hex::appendBytes(digits, object.remainder, hex::Case::Lower);
            item["remainder"] = std::move(digits);
        }
        objects.push_back(std::move(item));
    }
    entry["objects"] = std::move(objects);
    setText(entry, "text", issue.message.text);
    entry["messageGuid"] = kyr::toString(issue.message.messageGuid);
    entry["priority"] = static_cast<std::int32_t>(issue.message.priority);
    entry["extraFlag"] = issue.message.extraFlag;
    entry["isRead"] = issue.isRead;
    setTime(entry, "timeStamp", issue.timeStamp.value());
}

/// The issues as the entries of an array, one a line, ahead of "\n]".
void putIssues(Output& output, const Issues& issues, const std::vector<std::size_t>& categoryOf) {
    Json entry = Json::object();
    for (std::size_t i = 0; i < issues.size(); ++i) {
        setIssue(entry, *issues[i], categoryOf[i]);
        output.put(i == 0 ? "\n" : ",\n");
        output.put(entry.dump());
    }
}

Json waiverToJson(const Waiver& waiver) {
    Json key = Json::object();
    key["systemType"] = kyr::toString(waiver.key.systemTypeGuid);
    key["action"] = kyr::toString(waiver.key.actionGuid);
    key["systemInstance"] = kyr::toString(waiver.key.systemInstanceGuid);
    key["auxiliary"] = kyr::toString(waiver.key.auxiliaryGuid);
    key["category"] = kyr::toString(waiver.key.categoryGuid);
    Json objects = Json::array();
    for (const kyr::Guid& object : waiver.key.objectGuids) {
        objects.push_back(kyr::toString(object));
    }
    key["objects"] = std::move(objects);
    key["messageGuid"] = kyr::toString(waiver.key.messageGuid);

    Json entry = Json::object();
    entry["key"] = std::move(key);
    setText(entry, "justification", waiver.justification);
    setText(entry, "author", waiver.author);
    setTime(entry, "time", waiver.time.value());
    if (waiver.expires) {
        setTime(entry, "expires", waiver.expires->value());
    }
    entry["status"] = std::string(*statusName(waiver.status));
    entry["coversChanges"] = waiver.coversChanges;
    setText(entry, "waivedText", waiver.waivedText);
    entry["waivedPriority"] = static_cast<std::int32_t>(waiver.waivedPriority);
    return entry;
}

void putTriage(Output& output, const Triage& triage, const Issues& baselineIssues,
               const std::vector<std::size_t>& baselineCategoryOf) {
    output.put(",\n\"triage\": {");
    if (const std::optional<Baseline>& baseline = triage.baseline()) {
        output.put("\n\"baseline\": {\n\"id\": ");
        // A Guid's text has nothing to escape: it goes out as it is.
        std::string id(1, '"');
        kyr::appendTo(id, baseline->id);
        id += '"';
        output.put(id);
        output.put(",\n\"issues\": [");
        putIssues(output, baselineIssues, baselineCategoryOf);
        Json rest = Json::object();
        setText(rest, "name", baseline->name);
        setTime(rest, "time", baseline->time.value());
        output.put("\n],\n\"name\": ");
        output.put(rest["name"].dump());
        output.put(",\n\"time\": ");
        output.put(rest["time"].dump());
        output.put("\n},");
    }
    output.put("\n\"waivers\": [");
    const std::vector<Waiver>& waivers = triage.waivers();
    for (std::size_t i = 0; i < waivers.size(); ++i) {
        output.put(i == 0 ? "\n" : ",\n");
        output.put(waiverToJson(waivers[i]).dump());
    }
    output.put("\n]\n}");
}

/// Writes the document; `triage` may be null, and an empty one is left out, so
/// that a log without a triage has the same bytes either way.
void writeDocument(std::ostream& out, const Issues& issues, const Triage* triage) {
    const Issues baselineIssues = baselineIssuesOf(triage);
    checkWritable(issues, baselineIssues, triage, nullptr, {});

    // The categories of the issues first, so that their indexes are those of
    // a log without a triage.
    CategoryTable table;
    const std::vector<std::size_t> categoryOf = table.indexesOf(issues);
    const std::vector<std::size_t> baselineCategoryOf = table.indexesOf(baselineIssues);

    // One entry a line; the members of each entry in the order of their names.
    Output output(out);
    output.put("{\n\"categories\": [");
    const std::vector<const Category*>& categories = table.categories();
    for (std::size_t i = 0; i < categories.size(); ++i) {
        output.put(i == 0 ? "\n" : ",\n");
        output.put(categoryToJson(*categories[i]).dump());
    }
    output.put("\n],\n\"format\": ");
    output.put(Json(std::string(kFormat)).dump());
    output.put(",\n\"issues\": [");
    putIssues(output, issues, categoryOf);
    output.put("\n]");
    if (hasTriage(triage)) {
        putTriage(output, *triage, baselineIssues, baselineCategoryOf);
    }
    output.put(",\n\"version\": ");
    output.put(std::to_string(kVersion));
    output.put("\n}\n");
}

// --- reading ----------------------------------------------------------------

/// Hands the parser the bytes of a stream, and stops a document that grows
/// beyond kMaxDocumentBytes.
class LimitedInput : public std::streambuf {
public:
    explicit LimitedInput(std::streambuf* source)
        : source_(source), buffer_(std::size_t{1} << 16) {}

protected:
    int_type underflow() override {
        if (source_ == nullptr) {
            return traits_type::eof();
        }
        // Takes up to 64 KiB at a time and may read past what the parser has used so far. The
        // count is tested before setg, so the block that passes the limit is not handed on.
        const std::streamsize count =
            source_->sgetn(buffer_.data(), static_cast<std::streamsize>(buffer_.size()));
        if (count <= 0) {
            return traits_type::eof();
        }
        read_ += static_cast<std::uint64_t>(count);
        if (read_ > kMaxDocumentBytes) {
            throw DocumentTooLarge{};
        }
        setg(buffer_.data(), buffer_.data(), buffer_.data() + count);
        // to_int_type keeps a byte 0xFF apart from eof.
        return traits_type::to_int_type(buffer_[0]);
    }

private:
    std::streambuf* source_;
    std::vector<char> buffer_;
    std::uint64_t read_ = 0;
};

const Json& member(const Json& object, const char* name, const std::string& pointer) {
    const auto found = object.find(name);
    if (found == object.end()) {
        bad(Kind::Format, pointer, "lacks the member " + inQuotes(name));
    }
    return *found;
}

const std::string& stringAt(const Json& value, const std::string& pointer) {
    if (!value.is_string()) {
        bad(Kind::Format, pointer, "must be a string");
    }
    return value.get_ref<const std::string&>();
}

kyr::Guid guidAt(const Json& object, const char* name, const std::string& pointer) {
    const Json& value = member(object, name, pointer);
    if (!value.is_string()) {
        bad(Kind::Format, at(pointer, name), "must be a Guid text");
    }
    const auto guid = kyr::parseGuid(value.get_ref<const std::string&>());
    if (!guid) {
        bad(Kind::Value, at(pointer, name), "is not a Guid: " + shown(value));
    }
    return *guid;
}

bool boolAt(const Json& object, const char* name, const std::string& pointer) {
    const Json& value = member(object, name, pointer);
    if (!value.is_boolean()) {
        bad(Kind::Format, at(pointer, name), "must be true or false");
    }
    return value.get<bool>();
}

std::int32_t int32At(const Json& value, const std::string& pointer) {
    constexpr auto kMin = std::numeric_limits<std::int32_t>::min();
    constexpr auto kMax = std::numeric_limits<std::int32_t>::max();
    if (value.is_number_unsigned()) {
        if (value.get<std::uint64_t>() <= static_cast<std::uint64_t>(kMax)) {
            return static_cast<std::int32_t>(value.get<std::uint64_t>());
        }
    } else if (value.is_number_integer()) {
        const auto number = value.get<std::int64_t>();
        if (number >= kMin && number <= kMax) {
            return static_cast<std::int32_t>(number);
        }
    }
    // An integer that does not fit is a wrong value; anything else, a wrong
    // type.
    bad(value.is_number_integer() ? Kind::Value : Kind::Format, pointer,
        "must be an integer from -2147483648 to 2147483647");
}

Category::Type typeAt(const Json& object, const std::string& pointer) {
    const Json& value = member(object, "type", pointer);
    const std::string where = at(pointer, "type");
    if (value.is_string()) {
        const auto& name = value.get_ref<const std::string&>();
        for (const auto& [type, typeName] : kTypeNames) {
            if (name == typeName) {
                return type;
            }
        }
        bad(Kind::Value, where, "is not a type name: " + shown(value));
    }
    if (!value.is_number()) {
        bad(Kind::Format, where, "must be a type name or an integer");
    }
    return static_cast<Category::Type>(int32At(value, where));
}

std::vector<std::shared_ptr<const Category>> readCategories(const Json& list) {
    const std::string pointer = "/categories";
    if (!list.is_array()) {
        bad(Kind::Format, pointer, "must be an array");
    }
    std::vector<std::shared_ptr<const Category>> categories;
    categories.reserve(list.size());
    for (std::size_t i = 0; i < list.size(); ++i) {
        const Json& entry = list[i];
        const std::string where = at(pointer, i);
        if (!entry.is_object()) {
            bad(Kind::Format, where, "must be an object");
        }
        categories.push_back(makeSharedCategory(
            Category(guidAt(entry, "systemType", where), guidAt(entry, "action", where),
                     guidAt(entry, "systemInstance", where), guidAt(entry, "auxiliary", where),
                     guidAt(entry, "category", where), typeAt(entry, where))));
    }
    return categories;
}

/// The text of bytes in the member `name` of `entry`, in either form.
std::string textAt(const Json& entry, const char* name, const std::string& pointer) {
    const Json& value = member(entry, name, pointer);
    if (value.is_string()) {
        return value.get<std::string>();
    }
    const std::string where = at(pointer, name);
    if (!value.is_object()) {
        bad(Kind::Format, where, "must be a string or an object with the member \"hex\"");
    }
    auto bytes = hex::bytesOf(stringAt(member(value, "hex", where), at(where, "hex")));
    if (!bytes) {
        bad(Kind::Value, at(where, "hex"), "must be pairs of hexadecimal digits");
    }
    return std::move(*bytes);
}

/// The day count in the member `name` of `entry`, in either form.
double timeAt(const Json& entry, const char* name, const std::string& pointer) {
    const Json& value = member(entry, name, pointer);
    if (value.is_number()) {
        return value.get<double>();
    }
    const std::string where = at(pointer, name);
    if (!value.is_string()) {
        bad(Kind::Format, where, "must be a number or 16 hexadecimal digits");
    }
    if (const auto dayCount = dayCountOfBits(value.get_ref<const std::string&>())) {
        return *dayCount;
    }
    bad(Kind::Value, where, "must be a number or 16 hexadecimal digits");
}

ObjectIdentifier objectAt(const Json& item, const std::string& pointer) {
    if (!item.is_object()) {
        bad(Kind::Format, pointer, "must be an object");
    }
    ObjectIdentifier object{guidAt(item, "object", pointer)};
    if (const auto found = item.find("remainder"); found != item.end()) {
        const std::string where = at(pointer, "remainder");
        if (!hex::readBytes(stringAt(*found, where), object.remainder)) {
            bad(Kind::Value, where, "must be 40 hexadecimal digits");
        }
    }
    return object;
}

/// The category index of an issue entry, not yet checked against the
/// categories.
std::uint64_t categoryIndexAt(const Json& entry, const std::string& pointer) {
    if (!entry.is_object()) {
        bad(Kind::Format, pointer, "must be an object");
    }
    const Json& category = member(entry, "category", pointer);
    if (!category.is_number_unsigned() && !category.is_number_integer()) {
        bad(Kind::Format, at(pointer, "category"), "must be the index of a category");
    }
    if (category.is_number_integer() && !category.is_number_unsigned() &&
        category.get<std::int64_t>() < 0) {
        bad(Kind::Value, at(pointer, "category"), "must be the index of a category");
    }
    return category.get<std::uint64_t>();
}

[[noreturn]] void badCategoryIndex(const std::string& pointer, std::size_t categories) {
    bad(Kind::Value, at(pointer, "category"),
        "is not the index of a category: there are " + std::to_string(categories));
}

/// The fields of an issue entry but its category.
void readFields(const Json& entry, const std::string& pointer, IssueInstance& issue) {
    const Json& objects = member(entry, "objects", pointer);
    if (!objects.is_array()) {
        bad(Kind::Format, at(pointer, "objects"), "must be an array");
    }
    issue.associatedObjects.reserve(objects.size());
    for (std::size_t i = 0; i < objects.size(); ++i) {
        issue.associatedObjects.push_back(objectAt(objects[i], at(at(pointer, "objects"), i)));
    }
    issue.message.text = textAt(entry, "text", pointer);
    issue.message.messageGuid = guidAt(entry, "messageGuid", pointer);
    issue.message.priority =
        static_cast<Priority>(int32At(member(entry, "priority", pointer), at(pointer, "priority")));
    issue.message.extraFlag = boolAt(entry, "extraFlag", pointer);
    issue.isRead = boolAt(entry, "isRead", pointer);
    issue.timeStamp = kyr::datetime::DateTime(timeAt(entry, "timeStamp", pointer));
}

using Categories = std::vector<std::shared_ptr<const Category>>;

/// The issue entry at `pointer`: one of the log's or of the baseline's.
IssueInstance issueAt(const Json& entry, const std::string& pointer, const Categories& categories) {
    const std::uint64_t category = categoryIndexAt(entry, pointer);
    if (category >= categories.size()) {
        badCategoryIndex(pointer, categories.size());
    }
    IssueInstance issue;
    issue.category = categories[static_cast<std::size_t>(category)];
    readFields(entry, pointer, issue);
    return issue;
}

/// The member names of version 1, at any level, sorted. The value of any
/// other member is skipped unread, so that what a reader does not know costs
/// it nothing.
constexpr std::array<std::string_view, 34> kKnownNames{
    "action",      "author",    "auxiliary",     "baseline",
    "categories",  "category",  "coversChanges", "expires",
    "extraFlag",   "format",    "hex",           "id",
    "isRead",      "issues",    "justification", "key",
    "messageGuid", "name",      "object",        "objects",
    "priority",    "remainder", "status",        "systemInstance",
    "systemType",  "text",      "time",          "timeStamp",
    "triage",      "type",      "version",       "waivedPriority",
    "waivedText",  "waivers"};
static_assert(std::is_sorted(kKnownNames.begin(), kKnownNames.end()));

bool isKnownName(std::string_view name) noexcept {
    return std::binary_search(kKnownNames.begin(), kKnownNames.end(), name);
}

/// Assembles one JSON value from the parser's events.
class ValueBuilder {
public:
    void begin(Json& target) {
        // `target` receives the finished value and must stay where it is until scalar or
        // endContainer returns true.
        target_ = &target;
        open_.clear();
    }

    /// A scalar inside the open containers.
    void scalar(Json value) { place(std::move(value)); }
    void startContainer(Json value) { open_.push_back(&place(std::move(value))); }
    /// Whether the value is complete with this container.
    bool endContainer() {
        open_.pop_back();
        return open_.empty();
    }
    /// Whether the innermost open object has a member of this name.
    bool has(const std::string& name) const { return open_.back()->contains(name); }
    void key(std::string name) { key_ = std::move(name); }
    /// A member whose value is skipped: its name stays, so that it cannot be
    /// given twice.
    void skipped(const std::string& name) { (*open_.back())[name] = nullptr; }

private:
    // Only the innermost open container grows, so the pointers to the open
    // ones stay valid.
    Json& place(Json value) {
        if (open_.empty()) {
            *target_ = std::move(value);
            return *target_;
        }
        Json& parent = *open_.back();
        if (parent.is_array()) {
            parent.push_back(std::move(value));
            return parent.back();
        }
        return parent[key_] = std::move(value);
    }

    Json* target_ = nullptr;
    std::vector<Json*> open_;
    std::string key_;
};

/// Follows the parser's events through a value of the document, and keeps
/// what the events do not tell: the pointer of the value that the parser
/// reads, for the errors; the names that each object has had, so that a
/// member given twice is refused; the depth, so that a value nested deeper
/// than kMaxDepth is refused as soon as the parser gets there and the frames
/// never grow beyond that; and which values are assembled whole into JSON
/// values and which are skipped unread. (The parser's callbacks would carry
/// the depth, but they assemble every value kept, and drop each of them with
/// a search of its container: a cost that grows with the square of an array
/// of objects.) The reader says what a value is for where one begins outside
/// any value assembled or skipped; `PlaceT` names the containers it follows,
/// and Built and Skipped the others.
template <class PlaceT>
class Follower {
public:
    using Place = PlaceT;

    Follower(const Follower&) = delete;
    Follower& operator=(const Follower&) = delete;
    virtual ~Follower() = default;

    /// Where the parser is: the pointer of the value it reads.
    std::string pointer() const {
        std::string text = base_;
        for (const Frame& frame : frames_) {
            if (frame.array) {
                if (frame.started) {
                    text += '/';
                    text += std::to_string(frame.index);
                }
            } else if (frame.keyed) {
                text += '/';
                text += pointerToken(frame.key);
            }
        }
        return text;
    }

    void scalar(Json value) {
        beginValue();
        if (isFollowed()) {
            if (Json* target = placeScalar(); target != nullptr) {
                *target = std::move(value);
                complete();
            }
        } else if (frames_.back().place == Place::Built) {
            if (skipNext_) {
                skipNext_ = false;
            } else {
                builder_.scalar(std::move(value));
            }
        }
        endValue();
    }

    void start(bool array) {
        beginValue();
        if (frames_.size() + outerLevels_ >= kMaxDepth) {
            bad(Kind::Format, pointer(),
                "is nested deeper than " + std::to_string(kMaxDepth) +
                    " levels, far deeper than an issue log");
        }
        Place place = Place::Skipped;
        if (isFollowed()) {
            const Placing placing = placeContainer(array);
            place = placing.place;
            if (place == Place::Built) {
                builder_.begin(*placing.target);
            }
        } else if (frames_.back().place == Place::Built) {
            if (skipNext_) {
                skipNext_ = false;
            } else {
                place = Place::Built;
            }
        }
        if (place == Place::Built) {
            builder_.startContainer(array ? Json::array() : Json::object());
        }
        Frame& frame = frames_.emplace_back();
        frame.place = place;
        frame.array = array;
    }

    void end() {
        const Place place = frames_.back().place;
        frames_.pop_back();
        if (place == Place::Built) {
            if (builder_.endContainer()) {
                complete();
            }
        } else if (place != Place::Skipped) {
            closed(place);
        }
        endValue();
    }

    void key(std::string& name) {
        Frame& frame = frames_.back();
        frame.keyed = true;
        frame.key = name;
        if (frame.place == Place::Built) {
            if (builder_.has(name)) {
                bad(Kind::Value, pointer(), "is given twice");
            }
            if (isKnownName(name)) {
                builder_.key(std::move(name));
            } else {
                builder_.skipped(name);
                skipNext_ = true;
            }
        } else if (!frame.keys.insert(std::move(name)).second) {
            bad(Kind::Value, pointer(), "is given twice");
        }
    }

protected:
    struct Frame {
        Place place = Place::Skipped;
        bool array = false;
        bool started = false;  // an array: its first element has begun
        bool keyed = false;    // an object: a member name has been read
        std::size_t index = 0;
        std::string key;
        // An object that is not assembled: the names it has had, so that none
        // is given twice. An assembled one has them in its JSON value.
        std::set<std::string, std::less<>> keys;
    };

    /// What a container that begins outside any assembled or skipped value
    /// is.
    struct Placing {
        Place place = Place::Skipped;
        Json* target = nullptr;  // Place::Built: the value it is assembled into
    };

    /// `base`: the pointer of the value followed; `outerLevels`: the levels
    /// of the document around it, which count towards kMaxDepth.
    Follower(std::string base, std::size_t outerLevels)
        : base_(std::move(base)), outerLevels_(outerLevels) {
        frames_.reserve(kMaxDepth);
    }

    /// Where a scalar that begins outside any assembled or skipped value is
    /// kept; null: nowhere.
    virtual Json* placeScalar() = 0;
    virtual Placing placeContainer(bool array) = 0;
    /// An assembled value is whole; the innermost frame is its container.
    virtual void complete() = 0;
    /// A container that the reader follows is over.
    virtual void closed(Place /*place*/) {}

    const std::vector<Frame>& frames() const noexcept { return frames_; }

    /// A member's value is over: until the next name, the parser is between
    /// members of its object.
    void endValue() {
        if (!frames_.empty() && !frames_.back().array) {
            frames_.back().keyed = false;
        }
    }

private:
    /// Whether the value that begins is outside any assembled or skipped one.
    bool isFollowed() const noexcept {
        return frames_.empty() ||
               (frames_.back().place != Place::Built && frames_.back().place != Place::Skipped);
    }

    void beginValue() {
        if (!frames_.empty() && frames_.back().array) {
            Frame& frame = frames_.back();
            // The index moves when an element begins, not when one ends, so an error right after
            // an element still points at that element. The first one leaves it at 0.
            if (frame.started) {
                ++frame.index;
            } else {
                frame.started = true;
            }
        }
    }

    std::string base_;
    std::size_t outerLevels_;
    std::vector<Frame> frames_;
    ValueBuilder builder_;
    bool skipNext_ = false;  // the value of a member the builder skips comes next
};

// --- the triage -------------------------------------------------------------

constexpr const char* kWaivers = "/triage/waivers";
constexpr const char* kBaseline = "/triage/baseline";
constexpr const char* kBaselineIssues = "/triage/baseline/issues";

WaiverStatus statusAt(const Json& value, const std::string& pointer) {
    if (!value.is_string()) {
        bad(Kind::Format, pointer, R"(must be "accepted", "underReview" or "rejected")");
    }
    for (const auto& [status, name] : kStatusNames) {
        if (value.get_ref<const std::string&>() == name) {
            return status;
        }
    }
    bad(Kind::Value, pointer, "is not a waiver status: " + shown(value));
}

IssueKey keyAt(const Json& value, const std::string& pointer) {
    if (!value.is_object()) {
        bad(Kind::Format, pointer, "must be an object");
    }
    IssueKey key;
    key.systemTypeGuid = guidAt(value, "systemType", pointer);
    key.actionGuid = guidAt(value, "action", pointer);
    key.systemInstanceGuid = guidAt(value, "systemInstance", pointer);
    key.auxiliaryGuid = guidAt(value, "auxiliary", pointer);
    key.categoryGuid = guidAt(value, "category", pointer);
    const Json& objects = member(value, "objects", pointer);
    const std::string where = at(pointer, "objects");
    if (!objects.is_array()) {
        bad(Kind::Format, where, "must be an array");
    }
    key.objectGuids.reserve(objects.size());
    for (std::size_t i = 0; i < objects.size(); ++i) {
        const Json& item = objects[i];
        if (!item.is_string()) {
            bad(Kind::Format, at(where, i), "must be a Guid text");
        }
        const auto guid = kyr::parseGuid(item.get_ref<const std::string&>());
        if (!guid) {
            bad(Kind::Value, at(where, i), "is not a Guid: " + shown(item));
        }
        key.objectGuids.push_back(*guid);
    }
    key.messageGuid = guidAt(value, "messageGuid", pointer);
    return key;
}

/// A waiver entry; `expires`, `status` and `coversChanges` may be left out.
Waiver waiverAt(const Json& entry, const std::string& pointer) {
    if (!entry.is_object()) {
        bad(Kind::Format, pointer, "must be an object");
    }
    Waiver waiver;
    waiver.key = keyAt(member(entry, "key", pointer), at(pointer, "key"));
    waiver.justification = textAt(entry, "justification", pointer);
    if (waiver.justification.empty()) {
        bad(Kind::Value, at(pointer, "justification"),
            "must not be empty: a waiver needs a justification");
    }
    waiver.author = textAt(entry, "author", pointer);
    waiver.time = kyr::datetime::DateTime(timeAt(entry, "time", pointer));
    if (entry.contains("expires")) {
        waiver.expires = kyr::datetime::DateTime(timeAt(entry, "expires", pointer));
    }
    if (const auto found = entry.find("status"); found != entry.end()) {
        waiver.status = statusAt(*found, at(pointer, "status"));
    }
    if (entry.contains("coversChanges")) {
        waiver.coversChanges = boolAt(entry, "coversChanges", pointer);
    }
    waiver.waivedText = textAt(entry, "waivedText", pointer);
    waiver.waivedPriority = static_cast<Priority>(
        int32At(member(entry, "waivedPriority", pointer), at(pointer, "waivedPriority")));
    return waiver;
}

/// What an open container of the triage is.
enum class TriagePlace : std::uint8_t { Triage, Waivers, Baseline, BaselineIssues, Built, Skipped };

/// Follows the parser through the value of the member "triage", as
/// DocumentReader follows the document: each entry of "waivers" and of the
/// baseline's "issues" becomes a waiver or an issue as soon as it is complete,
/// and its JSON is not kept; the baseline's other members are kept whole, and
/// the values of members that version 1 does not know are skipped unread.
/// DocumentReader and QuickReader both hand it the events of that value, so
/// that they take the same triages. A fault in a value waits, as the issues'
/// faults do, until the format and the version of the document are known to
/// be right; a member given twice and a value nested too deep are refused at
/// once, as everywhere in the document.
class TriageReader final : public Follower<TriagePlace> {
public:
    TriageReader() : Follower("/triage", 1) {}

    /// After an event of the value of "triage": whether that value is over.
    bool done() const noexcept { return frames().empty(); }

    /// The categories of the document, once they are read: the baseline's
    /// entries wait for them until then.
    void useCategories(const Categories* categories) noexcept { categories_ = categories; }

    /// After the whole document, whose categories are `categories`: the first
    /// fault of the triage, thrown, or the triage.
    Triage finish(const Categories& categories) {
        if (error_) {
            throw *error_;
        }
        for (std::size_t i = 0; i < waiting_.size(); ++i) {
            baseline_.issues.push_back(issueAt(waiting_[i], at(kBaselineIssues, i), categories));
        }
        waiting_.clear();
        if (seenBaseline_) {
            triage_.setBaseline(std::move(baseline_));
        }
        return std::move(triage_);
    }

private:
    /// What the value that the parser reads next must be, outside any value
    /// that is assembled or skipped.
    enum class Expect : std::uint8_t {
        Triage,          // an object
        Waivers,         // an array
        Baseline,        // an object
        BaselineIssues,  // an array
        Waiver,          // an entry of "waivers", assembled
        BaselineIssue,   // an entry of the baseline's "issues", assembled
        BaselineMember,  // "id", "name" or "time" of the baseline, assembled
        Nothing,         // a member that version 1 does not know, skipped
    };

    static bool isContainer(Expect expect) noexcept {
        return expect == Expect::Triage || expect == Expect::Waivers ||
               expect == Expect::Baseline || expect == Expect::BaselineIssues;
    }

    Expect expected() const {
        if (frames().empty()) {
            return Expect::Triage;
        }
        const Frame& frame = frames().back();
        switch (frame.place) {
            case Place::Triage:
                return frame.key == "waivers"    ? Expect::Waivers
                       : frame.key == "baseline" ? Expect::Baseline
                                                 : Expect::Nothing;
            case Place::Waivers:
                return Expect::Waiver;
            case Place::Baseline:
                if (frame.key == "issues") {
                    return Expect::BaselineIssues;
                }
                return frame.key == "id" || frame.key == "name" || frame.key == "time"
                           ? Expect::BaselineMember
                           : Expect::Nothing;
            case Place::BaselineIssues:
                return Expect::BaselineIssue;
            default:
                return Expect::Nothing;
        }
    }

    Json* placeScalar() override {
        const Expect expect = expected();
        if (isContainer(expect)) {
            wrongType(expect);
            return nullptr;
        }
        return expect == Expect::Nothing ? nullptr : &captureInto(expect);
    }

    Placing placeContainer(bool array) override {
        const Expect expect = expected();
        switch (expect) {
            case Expect::Triage:
                if (!array) {
                    return {Place::Triage};
                }
                break;
            case Expect::Baseline:
                if (!array) {
                    seenBaseline_ = true;
                    return {Place::Baseline};
                }
                break;
            case Expect::Waivers:
                if (array) {
                    return {Place::Waivers};
                }
                break;
            case Expect::BaselineIssues:
                if (array) {
                    seenBaselineIssues_ = true;
                    return {Place::BaselineIssues};
                }
                break;
            case Expect::Nothing:
                return {Place::Skipped};
            default:
                return {Place::Built, &captureInto(expect)};
        }
        wrongType(expect);
        return {Place::Skipped};
    }

    void wrongType(Expect expect) {
        const bool array = expect == Expect::Waivers || expect == Expect::BaselineIssues;
        fault(DocumentError{Kind::Format, pointer(),
                            array ? "must be an array" : "must be an object"});
        if (expect == Expect::Baseline) {
            // Refused already: its members are not missing too.
            seenBaseline_ = true;
        }
    }

    void fault(DocumentError error) {
        if (!error_) {
            error_ = std::move(error);
        }
    }

    /// Where the value that begins, of what `expect` says, is assembled.
    Json& captureInto(Expect expect) {
        capture_ = expect;
        return expect == Expect::BaselineMember ? members_[frames().back().key] : entry_;
    }

    void complete() override {
        if (error_) {
            return;
        }
        const std::size_t index = frames().back().index;
        try {
            if (capture_ == Expect::Waiver) {
                takeWaiver(index);
            } else if (capture_ == Expect::BaselineIssue) {
                if (categories_ == nullptr) {
                    // The categories come later in this document.
                    waiting_.push_back(std::move(entry_));
                } else {
                    baseline_.issues.push_back(
                        issueAt(entry_, at(kBaselineIssues, index), *categories_));
                }
            }
        } catch (DocumentError& error) {
            error_ = std::move(error);
        }
    }

    void closed(Place place) override {
        if (place == Place::Baseline) {
            takeBaseline();
        }
    }

    void takeWaiver(std::size_t index) {
        const std::string where = at(kWaivers, index);
        Waiver waiver = waiverAt(entry_, where);
        // The entries are taken in order and none replaces another, so a
        // waiver stands at the index of its entry.
        const std::vector<Waiver>& taken = triage_.waivers();
        if (const Waiver* earlier = triage_.waiverOf(waiver.key); earlier != nullptr) {
            const auto first = static_cast<std::size_t>(std::distance(taken.data(), earlier));
            bad(Kind::Value, at(where, "key"), "is the key of " + at(kWaivers, first) + " too");
        }
        triage_.setWaiver(std::move(waiver));
    }

    /// The baseline's object is over: its members but the issues.
    void takeBaseline() {
        if (error_) {
            return;
        }
        const std::string pointer(kBaseline);
        try {
            baseline_.id = guidAt(members_, "id", pointer);
            if (!seenBaselineIssues_) {
                bad(Kind::Format, pointer, "lacks the member \"issues\"");
            }
            baseline_.name = textAt(members_, "name", pointer);
            baseline_.time = kyr::datetime::DateTime(timeAt(members_, "time", pointer));
        } catch (DocumentError& error) {
            error_ = std::move(error);
        }
    }

    Expect capture_ = Expect::Nothing;  // what is being assembled
    Json entry_;                        // the entry being read
    Json members_ = Json::object();     // the baseline's "id", "name" and "time"
    const Categories* categories_ = nullptr;
    std::vector<Json> waiting_;  // the baseline's entries ahead of the categories
    bool seenBaseline_ = false;
    bool seenBaselineIssues_ = false;
    Baseline baseline_;
    Triage triage_;
    std::optional<DocumentError> error_;
};

/// What an open container of the document is, outside the triage.
enum class DocumentPlace : std::uint8_t { Document, Issues, Built, Skipped };

/// Follows the parser through the document. The entries of "issues" are
/// turned into issues one by one, as soon as each is complete, and are not
/// kept, so that reading costs little more memory than the issues read; a
/// fault found in them waits until the format and the version are known to be
/// right. The other members of version 1 are kept whole; the values of members
/// it does not know are skipped; the value of "triage" goes to TriageReader.
class DocumentReader final : public nlohmann::json_sax<Json>, private Follower<DocumentPlace> {
public:
    /// `keep`: whether issues() is to give the issues read, or the reader
    /// only checks them. `readTriage`: whether the triage is read, or skipped
    /// as a member that the reader does not know.
    explicit DocumentReader(bool keep = true, bool readTriage = false)
        : Follower("", 0), keep_(keep), readTriage_(readTriage) {}

    void read(std::istream& in) {
        Json::sax_parse(in, this, nlohmann::json::input_format_t::json, true, false);
        finish();
    }

    std::vector<IssueInstance> issues() { return std::move(issues_); }

    IssueLogContents contents() { return {std::move(issues_), std::move(triageRead_)}; }

    /// Where the parser is: the pointer of the value it reads.
    std::string pointer() const { return inTriage_ ? triage_.pointer() : Follower::pointer(); }

    bool null() override { return take(nullptr); }
    bool boolean(bool value) override { return take(value); }
    bool number_integer(number_integer_t value) override { return take(value); }
    bool number_unsigned(number_unsigned_t value) override { return take(value); }
    bool number_float(number_float_t value, const string_t& /*text*/) override {
        return take(value);
    }
    bool string(string_t& value) override { return take(std::move(value)); }
    bool binary(binary_t& value) override { return take(Json::binary(std::move(value))); }
    bool start_object(std::size_t /*elements*/) override { return open(false); }
    bool start_array(std::size_t /*elements*/) override { return open(true); }
    bool end_object() override { return close(); }
    bool end_array() override { return close(); }

    bool key(string_t& name) override {
        if (inTriage_) {
            triage_.key(name);
        } else {
            Follower::key(name);
        }
        return true;
    }

    bool parse_error(std::size_t /*position*/, const std::string& /*token*/,
                     const nlohmann::detail::exception& error) override {
        bad(Kind::Syntax, pointer(), "not JSON: " + shortened(parserMessage(error), kShownWhat));
    }

private:
    bool atRootMember() const { return frames().size() == 1 && !frames()[0].array; }
    bool atIssueEntry() const { return frames().size() == 2 && frames()[1].place == Place::Issues; }

    /// Where a value that begins outside any assembled or skipped value is
    /// assembled, if the document needs it.
    Json* captureInto() {
        if (atRootMember()) {
            const std::string& name = frames()[0].key;
            if (name != "format" && name != "version" && name != "categories" && name != "issues") {
                return nullptr;
            }
            return &root_[name];
        }
        return atIssueEntry() ? &entry_ : nullptr;
    }

    Json* placeScalar() override {
        if (frames().empty()) {
            rootIsObject_ = false;
            return nullptr;
        }
        return captureInto();
    }

    Placing placeContainer(bool array) override {
        if (frames().empty()) {
            rootIsObject_ = !array;
            return {array ? Place::Skipped : Place::Document};
        }
        if (array && atRootMember() && frames()[0].key == "issues") {
            // The issues are taken one by one, not assembled as one array.
            seenIssues_ = true;
            return {Place::Issues};
        }
        Json* target = captureInto();
        return {target != nullptr ? Place::Built : Place::Skipped, target};
    }

    /// Whether a value that begins is, or is inside, the value of "triage",
    /// which the triage reader takes.
    bool entersTriage() {
        if (!inTriage_ && readTriage_ && atRootMember() && frames()[0].keyed &&
            frames()[0].key == "triage") {
            inTriage_ = true;
        }
        return inTriage_;
    }

    /// After an event that the triage reader took.
    void leftTriage() {
        if (triage_.done()) {
            inTriage_ = false;
            endValue();
        }
    }

    bool take(Json value) {
        if (entersTriage()) {
            triage_.scalar(std::move(value));
            leftTriage();
        } else {
            scalar(std::move(value));
        }
        return true;
    }

    bool open(bool array) {
        if (entersTriage()) {
            triage_.start(array);
        } else {
            start(array);
        }
        return true;
    }

    bool close() {
        if (inTriage_) {
            triage_.end();
            leftTriage();
        } else {
            end();
        }
        return true;
    }

    void complete() override {
        if (atIssueEntry()) {
            const std::size_t index = entries_++;
            if (issuesError_) {
                return;
            }
            if (!categories_) {
                // The categories come later in this document: the entries wait.
                waiting_.push_back(std::move(entry_));
                return;
            }
            try {
                IssueInstance issue = issueAt(entry_, at("/issues", index), *categories_);
                if (keep_) {
                    issues_.push_back(std::move(issue));
                }
            } catch (DocumentError& error) {
                issuesError_ = std::move(error);
            }
            return;
        }
        if (atRootMember() && frames()[0].key == "categories" && !categoriesError_) {
            try {
                categories_ = readCategories(root_["categories"]);
                triage_.useCategories(&*categories_);
            } catch (DocumentError& error) {
                categoriesError_ = std::move(error);
            }
        }
    }

    void finish() {
        if (!rootIsObject_) {
            bad(Kind::Format, "", "must be an object");
        }
        const Json& format = member(root_, "format", "");
        if (!format.is_string() || format.get_ref<const std::string&>() != kFormat) {
            bad(Kind::Format, "/format",
                "must be " + Json(std::string(kFormat)).dump() + ", not " + shown(format));
        }
        const Json& version = member(root_, "version", "");
        if (!version.is_number_integer() || version.get<std::int64_t>() != kVersion) {
            DocumentError error{
                Kind::Format, "/version",
                "must be 1, not " + shown(version) + ": this reader knows version 1 only"};
            if (version.is_number_unsigned()) {
                error.kind = Kind::Version;
                error.version = static_cast<int>(std::min<std::uint64_t>(
                    version.get<std::uint64_t>(), std::numeric_limits<int>::max()));
            } else if (version.is_number_integer()) {
                error.kind = Kind::Version;
                error.version = static_cast<int>(std::clamp<std::int64_t>(
                    version.get<std::int64_t>(), std::numeric_limits<int>::min(),
                    std::numeric_limits<int>::max()));
            }
            throw error;
        }
        (void)member(root_, "categories", "");
        if (categoriesError_) {
            throw *categoriesError_;
        }
        if (!seenIssues_) {
            const Json& issues = member(root_, "issues", "");
            if (!issues.is_array()) {
                bad(Kind::Format, "/issues", "must be an array");
            }
        }
        if (issuesError_) {
            throw *issuesError_;
        }
        // All entries waited, or none did.
        std::size_t waited = 0;
        for (const Json& entry : waiting_) {
            IssueInstance issue = issueAt(entry, at("/issues", waited), *categories_);
            if (keep_) {
                issues_.push_back(std::move(issue));
            }
            ++waited;
        }
        if (readTriage_) {
            triageRead_ = triage_.finish(*categories_);
        }
    }

    bool rootIsObject_ = false;
    Json root_ = Json::object();  // the members of version 1 but "issues"
    Json entry_;                  // the entry of "issues" being read
    bool seenIssues_ = false;
    std::optional<std::vector<std::shared_ptr<const Category>>> categories_;
    std::optional<DocumentError> categoriesError_;
    std::optional<DocumentError> issuesError_;
    std::size_t entries_ = 0;  // the entries of "issues" read so far
    std::vector<Json> waiting_;
    std::vector<IssueInstance> issues_;
    bool keep_;
    bool readTriage_;
    bool inTriage_ = false;  // the parser is inside the value of "triage"
    TriageReader triage_;
    Triage triageRead_;
};

IssueLogError documentError(const DocumentError& error, const std::string* file,
                            const std::filesystem::path& path) {
    return {error.kind,   describe(file, error.pointer, error.what), path, error.pointer, {},
            error.version};
}

std::string named(const std::string* file) {
    return "issue log" + (file != nullptr ? " " + *file : std::string());
}

/// Reads the document of `in` with `reader`; its faults become IssueLogError.
void readDocument(DocumentReader& reader, std::istream& in, const std::string* file,
                  const std::filesystem::path& path) {
    if (in.fail()) {
        throw IssueLogError(Kind::System, named(file) + ": the stream failed before it was read",
                            path, {}, std::make_error_code(std::io_errc::stream));
    }
    LimitedInput limited(in.rdbuf());
    std::istream source(&limited);
    try {
        reader.read(source);
    } catch (const DocumentError& error) {
        throw documentError(error, file, path);
    } catch (const DocumentTooLarge&) {
        throw documentError({Kind::Format, reader.pointer(),
                             "the document goes on beyond " + std::to_string(kMaxDocumentBytes) +
                                 " bytes, more than an issue log may hold"},
                            file, path);
    } catch (const Json::exception& error) {
        throw documentError(
            {Kind::Syntax, reader.pointer(), "not JSON: " + std::string(parserMessage(error))},
            file, path);
    }
}

std::vector<IssueInstance> readDocument(std::istream& in, const std::string* file,
                                        const std::filesystem::path& path) {
    DocumentReader reader;
    readDocument(reader, in, file, path);
    return reader.issues();
}

IssueLogContents readContents(std::istream& in, const std::string* file,
                              const std::filesystem::path& path) {
    DocumentReader reader(true, true);
    readDocument(reader, in, file, path);
    return reader.contents();
}

// --- restoring --------------------------------------------------------------

/// Reads a log for restoreIssueLog in one pass: each issue is built straight
/// from the parser's events, in the form that the storage keeps, with no JSON
/// value in between, and the issues wait until the whole document has been
/// found right. It takes exactly the documents that DocumentReader takes and
/// gives the same issues, but it only says whether a document is good: a bad
/// one is read again by DocumentReader, whose error is loadIssueLog's.
class QuickReader final : public nlohmann::json_sax<Json> {
public:
    /// `readTriage`: whether the triage is read (by the reader that
    /// DocumentReader uses), or skipped as a member that it does not know.
    explicit QuickReader(bool readTriage) : readTriage_(readTriage) {}

    /// Whether `in` holds a good log; its issues are then in issues(), its
    /// triage in triage().
    bool read(std::istream& in) {
        frames_.resize(kMaxDepth);
        try {
            if (!Json::sax_parse(in, this, nlohmann::json::input_format_t::json, true, false)) {
                return false;
            }
        } catch (const DocumentTooLarge&) {
            return false;
        } catch (const Json::exception&) {
            return false;
        } catch (const DocumentError&) {
            return false;
        }
        // The entries ahead of the categories get theirs now.
        if (waiting_.size() > issues_.size()) {
            return false;
        }
        for (std::size_t i = 0; i < waiting_.size(); ++i) {
            if (waiting_[i] >= categories_.size()) {
                return false;
            }
            issues_[i].category = categories_[static_cast<std::size_t>(waiting_[i])];
        }
        if (readTriage_) {
            try {
                triageRead_ = triage_.finish(categories_);
            } catch (const DocumentError&) {
                return false;
            }
        }
        return true;
    }

    std::deque<IssueInstance>& issues() { return issues_; }
    Triage& triage() { return triageRead_; }

    bool null() override {
        if (entersTriage()) {
            return toTriage(nullptr);
        }
        return slot() == Slot::Ignored;
    }

    bool boolean(bool value) override {
        if (entersTriage()) {
            return toTriage(value);
        }
        switch (slot()) {
            case Slot::ExtraFlag:
                issue_.message.extraFlag = value;
                return true;
            case Slot::IsRead:
                issue_.isRead = value;
                return true;
            case Slot::Ignored:
                return true;
            default:
                return false;
        }
    }

    bool number_integer(number_integer_t value) override {
        if (entersTriage()) {
            return toTriage(value);
        }
        switch (slot()) {
            case Slot::Version:
                return value == kVersion;
            case Slot::CategoryIndex:
                if (value < 0) {
                    return false;
                }
                return takeIndex(static_cast<std::uint64_t>(value));
            case Slot::Type:
            case Slot::Priority:
                if (value < std::numeric_limits<std::int32_t>::min() ||
                    value > std::numeric_limits<std::int32_t>::max()) {
                    return false;
                }
                return takeInt32(static_cast<std::int32_t>(value));
            case Slot::TimeStamp:
                issue_.timeStamp = kyr::datetime::DateTime(static_cast<double>(value));
                return true;
            case Slot::Ignored:
                return true;
            default:
                return false;
        }
    }

    bool number_unsigned(number_unsigned_t value) override {
        if (entersTriage()) {
            return toTriage(value);
        }
        switch (slot()) {
            case Slot::Version:
                return value == static_cast<std::uint64_t>(kVersion);
            case Slot::CategoryIndex:
                return takeIndex(value);
            case Slot::Type:
            case Slot::Priority:
                if (value > static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max())) {
                    return false;
                }
                return takeInt32(static_cast<std::int32_t>(value));
            case Slot::TimeStamp:
                issue_.timeStamp = kyr::datetime::DateTime(static_cast<double>(value));
                return true;
            case Slot::Ignored:
                return true;
            default:
                return false;
        }
    }

    bool number_float(number_float_t value, const string_t& /*text*/) override {
        if (entersTriage()) {
            return toTriage(value);
        }
        switch (slot()) {
            case Slot::TimeStamp:
                issue_.timeStamp = kyr::datetime::DateTime(value);
                return true;
            case Slot::Ignored:
                return true;
            default:
                return false;
        }
    }

    bool string(string_t& value) override {
        if (entersTriage()) {
            return toTriage(std::move(value));
        }
        switch (slot()) {
            case Slot::Format:
                return value == kFormat;
            case Slot::CategoryGuid:
                return takeGuid(value, guids_[frames_[depth_ - 1].field]);
            case Slot::Type:
                for (const auto& [type, name] : kTypeNames) {
                    if (value == name) {
                        type_ = type;
                        return true;
                    }
                }
                return false;
            case Slot::Text:
                // Copied rather than taken: the copy is only as large as the
                // text, and the parser keeps its buffer for the next one.
                issue_.message.text.assign(value);
                return true;
            case Slot::Hex: {
                auto bytes = hex::bytesOf(value);
                if (!bytes) {
                    return false;
                }
                issue_.message.text = std::move(*bytes);
                return true;
            }
            case Slot::MessageGuid:
                return takeGuid(value, issue_.message.messageGuid);
            case Slot::TimeStamp: {
                const auto dayCount = dayCountOfBits(value);
                if (!dayCount) {
                    return false;
                }
                issue_.timeStamp = kyr::datetime::DateTime(*dayCount);
                return true;
            }
            case Slot::ObjectGuid:
                return takeGuid(value, object_.objectGuid);
            case Slot::Remainder:
                return hex::readBytes(value, object_.remainder);
            case Slot::Ignored:
                return true;
            default:
                return false;
        }
    }

    bool binary(binary_t& value) override {
        if (entersTriage()) {
            return toTriage(Json::binary(std::move(value)));
        }
        return slot() == Slot::Ignored;
    }

    bool start_object(std::size_t /*elements*/) override {
        if (entersTriage()) {
            triage_.start(false);
            return true;
        }
        switch (slot()) {
            case Slot::Document:
                return push(Place::Root);
            case Slot::CategoryEntry:
                return push(Place::Category);
            case Slot::IssueEntry:
                issue_ = IssueInstance{};
                return push(Place::Entry);
            case Slot::ObjectEntry:
                object_ = ObjectIdentifier{};
                return push(Place::Object);
            case Slot::Text:
                return push(Place::HexText);
            case Slot::Ignored:
                return push(Place::Other);
            default:
                return false;
        }
    }

    bool start_array(std::size_t /*elements*/) override {
        if (entersTriage()) {
            triage_.start(true);
            return true;
        }
        switch (slot()) {
            case Slot::Categories:
                return push(Place::Categories);
            case Slot::Issues:
                return push(Place::Issues);
            case Slot::Objects:
                objects_.clear();
                return push(Place::Objects);
            case Slot::Ignored:
                return push(Place::Other);
            default:
                return false;
        }
    }

    bool key(string_t& name) override {
        if (inTriage_) {
            triage_.key(name);
            return true;
        }
        Frame& frame = frames_[depth_ - 1];
        const std::span<const std::string_view> names = namesOf(frame.place);
        for (std::size_t i = 0; i < names.size(); ++i) {
            if (names[i] == name) {
                const std::uint32_t bit = 1U << i;
                if ((frame.seen & bit) != 0) {
                    return false;
                }
                frame.seen |= bit;
                frame.field = static_cast<int>(i);
                return true;
            }
        }
        // Any other name is skipped, and may be given once too.
        frame.field = readTriage_ && frame.place == Place::Root && name == "triage" ? kTriageField
                                                                                    : kOtherField;
        return frame.others.insert(std::move(name)).second;
    }

    bool end_object() override {
        if (inTriage_) {
            triage_.end();
            leftTriage();
            return true;
        }
        const Frame& frame = frames_[--depth_];
        const std::uint32_t required = (1U << requiredOf(frame.place)) - 1U;
        if ((frame.seen & required) != required) {
            return false;
        }
        switch (frame.place) {
            case Place::Category:
                // In the order of the names: action, auxiliary, category,
                // systemInstance, systemType.
                categories_.push_back(makeSharedCategory(
                    Category(guids_[4], guids_[0], guids_[3], guids_[1], guids_[2], type_)));
                break;
            case Place::Entry:
                issues_.push_back(std::move(issue_));
                break;
            case Place::Object:
                objects_.push_back(object_);
                break;
            default:
                break;
        }
        return true;
    }

    bool end_array() override {
        if (inTriage_) {
            triage_.end();
            leftTriage();
            return true;
        }
        const Place place = frames_[--depth_].place;
        if (place == Place::Categories) {
            categoriesRead_ = true;
            triage_.useCategories(&categories_);
        } else if (place == Place::Objects) {
            // As large as the objects, as a copy of them would be.
            issue_.associatedObjects.assign(objects_.begin(), objects_.end());
        }
        return true;
    }

    bool parse_error(std::size_t /*position*/, const std::string& /*token*/,
                     const nlohmann::detail::exception& /*error*/) override {
        return false;
    }

private:
    /// What an open container is.
    enum class Place : std::uint8_t {
        Root,
        Categories,
        Category,
        Issues,
        Entry,
        Objects,
        Object,
        HexText,
        Other
    };

    /// What the value that the parser reads next must be.
    enum class Slot : std::uint8_t {
        Document,
        Format,
        Version,
        Categories,
        Issues,
        CategoryEntry,
        CategoryGuid,
        Type,
        IssueEntry,
        CategoryIndex,
        Objects,
        Text,
        MessageGuid,
        Priority,
        ExtraFlag,
        IsRead,
        TimeStamp,
        ObjectEntry,
        ObjectGuid,
        Remainder,
        Hex,
        Triage,
        Ignored,
    };

    static constexpr int kOtherField = -1;
    static constexpr int kTriageField = -2;

    // The members that each object of version 1 has, sorted; all of them are
    // required but those past requiredOf().
    static constexpr std::array<std::string_view, 4> kRootNames{"categories", "format", "issues",
                                                                "version"};
    static constexpr std::array<std::string_view, 6> kCategoryNames{
        "action", "auxiliary", "category", "systemInstance", "systemType", "type"};
    static constexpr std::array<std::string_view, 8> kEntryNames{
        "category", "extraFlag", "isRead", "messageGuid",
        "objects",  "priority",  "text",   "timeStamp"};
    static constexpr std::array<std::string_view, 2> kObjectNames{"object", "remainder"};
    static constexpr std::array<std::string_view, 1> kHexTextNames{"hex"};

    static std::span<const std::string_view> namesOf(Place place) noexcept {
        switch (place) {
            case Place::Root:
                return kRootNames;
            case Place::Category:
                return kCategoryNames;
            case Place::Entry:
                return kEntryNames;
            case Place::Object:
                return kObjectNames;
            case Place::HexText:
                return kHexTextNames;
            default:
                return {};
        }
    }

    /// How many of the first names of namesOf(place) an object must have.
    static std::size_t requiredOf(Place place) noexcept {
        // An object's remainder may be left out: it is then all zero.
        return place == Place::Object ? 1 : namesOf(place).size();
    }

    struct Frame {
        Place place = Place::Other;
        int field = kOtherField;  // an object's member whose value comes next
        std::uint32_t seen = 0;   // the names of namesOf(place) given so far
        // The other names given, so that none is given twice.
        std::set<std::string, std::less<>> others;
    };

    Slot slot() const noexcept {
        if (depth_ == 0) {
            return Slot::Document;
        }
        const Frame& frame = frames_[depth_ - 1];
        switch (frame.place) {
            case Place::Root: {
                static constexpr std::array<Slot, 4> kSlots{Slot::Categories, Slot::Format,
                                                            Slot::Issues, Slot::Version};
                return frame.field == kOtherField    ? Slot::Ignored
                       : frame.field == kTriageField ? Slot::Triage
                                                     : kSlots[frame.field];
            }
            case Place::Categories:
                return Slot::CategoryEntry;
            case Place::Category:
                return frame.field == kOtherField ? Slot::Ignored
                       : frame.field == 5         ? Slot::Type
                                                  : Slot::CategoryGuid;
            case Place::Issues:
                return Slot::IssueEntry;
            case Place::Entry: {
                static constexpr std::array<Slot, 8> kSlots{
                    Slot::CategoryIndex, Slot::ExtraFlag, Slot::IsRead, Slot::MessageGuid,
                    Slot::Objects,       Slot::Priority,  Slot::Text,   Slot::TimeStamp};
                return frame.field == kOtherField ? Slot::Ignored : kSlots[frame.field];
            }
            case Place::Objects:
                return Slot::ObjectEntry;
            case Place::Object:
                return frame.field == kOtherField ? Slot::Ignored
                       : frame.field == 0         ? Slot::ObjectGuid
                                                  : Slot::Remainder;
            case Place::HexText:
                return frame.field == kOtherField ? Slot::Ignored : Slot::Hex;
            case Place::Other:
                break;
        }
        return Slot::Ignored;
    }

    /// Whether a value that begins is, or is inside, the value of "triage".
    bool entersTriage() {
        if (!inTriage_ && depth_ == 1 && slot() == Slot::Triage) {
            inTriage_ = true;
        }
        return inTriage_;
    }

    bool toTriage(Json value) {
        triage_.scalar(std::move(value));
        leftTriage();
        return true;
    }

    /// After an event that the triage reader took.
    void leftTriage() {
        if (triage_.done()) {
            inTriage_ = false;
            // The next member of the document is not the triage again.
            frames_[0].field = kOtherField;
        }
    }

    bool push(Place place) {
        if (depth_ >= kMaxDepth) {
            return false;
        }
        Frame& frame = frames_[depth_++];
        frame.place = place;
        frame.field = kOtherField;
        frame.seen = 0;
        frame.others.clear();
        return true;
    }

    static bool takeGuid(const std::string& text, kyr::Guid& guid) noexcept {
        const auto parsed = kyr::parseGuid(text);
        if (!parsed) {
            return false;
        }
        guid = *parsed;
        return true;
    }

    bool takeInt32(std::int32_t value) {
        if (frames_[depth_ - 1].place == Place::Category) {
            type_ = static_cast<Category::Type>(value);
        } else {
            issue_.message.priority = static_cast<Priority>(value);
        }
        return true;
    }

    bool takeIndex(std::uint64_t index) {
        if (!categoriesRead_) {
            // The categories come later in this document.
            waiting_.push_back(index);
            return true;
        }
        if (index >= categories_.size()) {
            return false;
        }
        issue_.category = categories_[static_cast<std::size_t>(index)];
        return true;
    }

    std::vector<Frame> frames_;
    std::size_t depth_ = 0;
    std::vector<std::shared_ptr<const Category>> categories_;
    bool categoriesRead_ = false;
    std::array<kyr::Guid, 5> guids_{};  // of the category being read
    Category::Type type_ = Category::Type::Unspecified;
    IssueInstance issue_;  // the issue being read
    ObjectIdentifier object_;
    std::vector<ObjectIdentifier> objects_;
    std::deque<IssueInstance> issues_;
    // The category indexes of the entries ahead of the categories, in order.
    std::vector<std::uint64_t> waiting_;
    bool readTriage_;
    bool inTriage_ = false;  // the parser is inside the value of "triage"
    TriageReader triage_;
    Triage triageRead_;
};

/// The log in `path`, opened to be read from its beginning.
std::ifstream openLog(const std::filesystem::path& path, const std::string& file) {
    std::error_code error;
    const std::uintmax_t size = std::filesystem::file_size(path, error);
    if (!error && size > kMaxDocumentBytes) {
        throw IssueLogError(Kind::Format,
                            "issue log " + file + ": the file has " + std::to_string(size) +
                                " bytes, more than an issue log may hold (" +
                                std::to_string(kMaxDocumentBytes) + ")",
                            path);
    }
    if (std::filesystem::is_directory(path, error)) {
        throw IssueLogError(Kind::System,
                            "issue log " + file + ": cannot open it: it is a directory", path, {},
                            std::make_error_code(std::errc::is_a_directory));
    }
    errno = 0;
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        const int reason = errno;
        const std::error_code code = reason != 0 ? std::error_code(reason, std::generic_category())
                                                 : std::make_error_code(std::io_errc::stream);
        throw IssueLogError(
            Kind::System,
            "issue log " + file + ": cannot open it: " +
                (reason != 0 ? code.message() : std::string("the system gave no reason")),
            path, {}, code);
    }
    return in;
}

void writeLog(std::ostream& out, const Issues& issues, const Triage* triage) {
    try {
        writeDocument(out, issues, triage);
    } catch (const LogTooLarge&) {
        throw IssueLogError(Kind::Value, "issue log: " + tooLarge());
    }
    out.flush();
    if (!out) {
        throw IssueLogError(Kind::System, "issue log: the stream failed while it was written", {},
                            {}, std::make_error_code(std::io_errc::stream));
    }
}

void saveLog(const std::filesystem::path& path, const Issues& issues, const Triage* triage) {
    // Nothing is created for issues that cannot be written.
    const std::string file = file::displayName(path);
    checkWritable(issues, baselineIssuesOf(triage), triage, &file, path);
    file::FileReplacement replacement(path);
    std::ostream out(&replacement);
    try {
        writeDocument(out, issues, triage);
    } catch (const LogTooLarge&) {
        throw IssueLogError(Kind::Value, "issue log " + file + ": " + tooLarge(), path);
    }
    if (!out) {
        throw IssueLogError(Kind::System,
                            "issue log " + file + ": cannot write the new file: " +
                                replacement.writeError().message(),
                            path, {}, replacement.writeError());
    }
    replacement.commit();
}

}  // namespace

void writeIssueLog(std::ostream& out, const std::vector<std::shared_ptr<IssueInstance>>& issues) {
    writeLog(out, report::issuesOf(issues), nullptr);
}

void writeIssueLog(std::ostream& out, const std::vector<IssueInstance>& issues) {
    writeLog(out, report::issuesOf(issues), nullptr);
}

void writeIssueLog(std::ostream& out, const std::vector<std::shared_ptr<IssueInstance>>& issues,
                   const Triage& triage) {
    writeLog(out, report::issuesOf(issues), &triage);
}

void writeIssueLog(std::ostream& out, const std::vector<IssueInstance>& issues,
                   const Triage& triage) {
    writeLog(out, report::issuesOf(issues), &triage);
}

std::vector<IssueInstance> readIssueLog(std::istream& in) {
    return readDocument(in, nullptr, {});
}

IssueLogContents readIssueLogContents(std::istream& in) {
    return readContents(in, nullptr, {});
}

void saveIssueLog(const std::filesystem::path& path,
                  const std::vector<std::shared_ptr<IssueInstance>>& issues) {
    saveLog(path, report::issuesOf(issues), nullptr);
}

void saveIssueLog(const std::filesystem::path& path, const std::vector<IssueInstance>& issues) {
    saveLog(path, report::issuesOf(issues), nullptr);
}

void saveIssueLog(const std::filesystem::path& path,
                  const std::vector<std::shared_ptr<IssueInstance>>& issues, const Triage& triage) {
    saveLog(path, report::issuesOf(issues), &triage);
}

void saveIssueLog(const std::filesystem::path& path, const std::vector<IssueInstance>& issues,
                  const Triage& triage) {
    saveLog(path, report::issuesOf(issues), &triage);
}

std::vector<IssueInstance> loadIssueLog(const std::filesystem::path& path) {
    const std::string file = file::displayName(path);
    std::ifstream in = openLog(path, file);
    return readDocument(in, &file, path);
}

IssueLogContents loadIssueLogContents(const std::filesystem::path& path) {
    const std::string file = file::displayName(path);
    std::ifstream in = openLog(path, file);
    return readContents(in, &file, path);
}

RestoreResult restoreIssueLog(const std::filesystem::path& path, Storage& storage, Triage* triage) {
    const std::string file = file::displayName(path);
    std::ifstream in = openLog(path, file);
    // The whole log is read before anything is restored, so a bad log changes
    // nothing. The issues wait in the form that the storage keeps and are
    // moved into it, so the peak is little more than the storage after.
    QuickReader quick(triage != nullptr);
    {
        LimitedInput limited(in.rdbuf());
        std::istream source(&limited);
        if (quick.read(source)) {
            // The log is good: the triage is the host's before anything is
            // restored, so that a listener that throws cannot keep it back.
            if (triage != nullptr) {
                *triage = std::move(quick.triage());
            }
            std::deque<IssueInstance>& issues = quick.issues();
            Storage::Restoration restoration(storage);
            while (!issues.empty()) {
                restoration.restore(std::move(issues.front()));
                // Each issue's room is given back as the storage takes it.
                issues.pop_front();
            }
            return restoration.finish();
        }
    }
    // A bad log: read again by the reader that says what is wrong and where,
    // as loadIssueLog says it.
    if (in.rdbuf()->pubseekpos(0, std::ios::in) != std::streampos(0)) {
        throw IssueLogError(Kind::System, named(&file) + ": cannot read it again from the start",
                            path, {}, std::make_error_code(std::io_errc::stream));
    }
    in.clear();
    DocumentReader checker(false, triage != nullptr);
    readDocument(checker, in, &file, path);
    // Good this time: the file changed in place between the two readings. It
    // is refused as it was first read, and nothing is restored.
    throw IssueLogError(Kind::System, named(&file) + ": the file changed while it was read", path,
                        {}, std::make_error_code(std::io_errc::stream));
}

}  // namespace kyr::log::issue
