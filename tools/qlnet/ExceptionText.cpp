/*
 * Takes error text apart with plain searches and a few regular expressions. parse cuts the raw
 * text of a failed entry into message, exception chain and markup; addStacks then completes that
 * chain from a trace, so it does nothing before parse has found one. tracedMessage reads a trace
 * on its own, and renderMarkup turns host markup into terminal text. Input that does not fit the
 * expected form ends up as message text or gives an empty result.
 */
#include "ExceptionText.h"

#include <regex>

namespace qlnet {
namespace {

const std::string kInner = "\n\tInner Exception: ";
const std::string kAppend = "<append>";
const std::string kRecord = "DNError: ";

// "System.IO.FileNotFoundException: " at the start of a level; generic arguments keep their brackets.
bool startsWithTypeHead(const std::string& text) {
    static const std::regex head(R"(^[A-Za-z_][A-Za-z0-9_.+`]*(\[[^\]\n]*\])*: )");
    return std::regex_search(text, head, std::regex_constants::match_continuous);
}

// n separators give n + 1 parts, empty ones included, so the result holds at least one part even
// for empty text.
std::vector<std::string> split(const std::string& text, const std::string& separator) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    for (std::size_t at; (at = text.find(separator, start)) != std::string::npos;
         start = at + separator.size())
        parts.push_back(text.substr(start, at - start));
    parts.push_back(text.substr(start));
    return parts;
}

// Cut at the first ": " only, so a message may hold more of them: "System.FormatException: bad: x"
// gives the message "bad: x". Without one, the whole text becomes the type.
ExceptionLevel levelOf(const std::string& text) {
    const auto colon = text.find(": ");
    if (colon == std::string::npos) return {text, {}, {}};
    return {text.substr(0, colon), text.substr(colon + 2), {}};
}

// Where the trace's last record of the library's error begins, or npos.
std::size_t lastRecord(const std::string& trace) {
    // Walks backwards and accepts a hit only at the start of a line, so a record name quoted
    // inside a message does not count.
    for (std::size_t at = trace.rfind(kRecord); at != std::string::npos;
         at = at ? trace.rfind(kRecord, at - 1) : std::string::npos)
        if (at == 0 || trace[at - 1] == '\n') return at;
    return std::string::npos;
}

} // namespace

bool ExceptionLevel::isReflectionWrapper() const {
    return type == "System.Reflection.TargetInvocationException";
}

ExceptionText ExceptionText::parse(const std::string& raw) {
    ExceptionText parsed;
    const auto append = raw.find(kAppend);
    std::string main = raw.substr(0, append);
    while (!main.empty() && main.back() == ' ')
        main.pop_back();
    // The library adds the markup exactly when it copied an exception chain.
    if (append == std::string::npos) {
        parsed.m_message = main;
        return parsed;
    }
    parsed.m_markup = raw.substr(append + kAppend.size());
    std::string detail;
    // The message may itself hold ", (", so each one is tried from the left until a type head
    // follows it. "loading, (System.IO.IOException: gone)" gives "loading" and
    // "System.IO.IOException: gone": the 4 taken off the length are the separator's three
    // characters and the closing bracket.
    for (std::size_t at = main.find(", ("); at != std::string::npos; at = main.find(", (", at + 1)) {
        if (main.back() == ')' && startsWithTypeHead(main.substr(at + 3))) {
            parsed.m_message = main.substr(0, at);
            detail = main.substr(at + 3, main.size() - at - 4);
            break;
        }
    }
    // No bracketed chain: either the text is the chain itself and the message stays empty, or it
    // is all message.
    if (detail.empty()) {
        if (!startsWithTypeHead(main)) {
            parsed.m_message = main;
            return parsed;
        }
        detail = main;
    }
    for (const auto& level : split(detail, kInner))
        parsed.m_chain.push_back(levelOf(level));
    return parsed;
}

void ExceptionText::addStacks(const std::string& trace) {
    if (m_chain.empty()) return;
    const auto record = lastRecord(trace);
    if (record == std::string::npos) return;
    // The record is the error's own line, then its carriers: "Type: message\n" + stack, chained by kInner.
    const auto carriers = trace.find(m_chain.front().type + ": ", record);
    if (carriers == std::string::npos) return;
    // Levels pair with the chain by position, and the shorter of the two ends the loop.
    const auto levels = split(trace.substr(carriers), kInner);
    for (std::size_t i = 0; i < levels.size() && i < m_chain.size(); ++i) {
        std::string stack;
        // Keeps the stack lines without their two leading blanks and any trailing ones: "  at
        // A.B() " becomes "at A.B()".
        for (const auto& line : split(levels[i], "\n"))
            if (line.rfind("  at ", 0) == 0) stack += line.substr(2, line.find_last_not_of(' ') - 1) + "\n";
        m_chain[i].stack = stack;
    }
}

std::string tracedMessage(const std::string& trace) {
    // A record is the library's own error ("DNError: message (code). ..."), or any other exception as the
    // runtime writes it ("Type: message", its stack and inner exceptions on the lines after).
    std::string last;
    for (const auto& line : split(trace, "\n"))
        if (line.rfind(kRecord, 0) == 0 || startsWithTypeHead(line)) last = line;
    // Not the library's own record, so the line is returned whole; this is also the way out when
    // nothing was found.
    if (last.rfind(kRecord, 0) != 0) return last;
    // The greedy group runs to the last bracketed number followed by a dot, so a message with such
    // a number inside stays whole.
    static const std::regex head(R"(^DNError: (.*) \(-?[0-9]+\)\. ?)");
    std::smatch match;
    if (!std::regex_search(last, match, head)) return {};
    std::string message = match[1];
    while (!message.empty() && message.back() == ' ')
        message.pop_back();
    return message;
}

// Copies the text between the tags. Only b, i and append count as tags; anything else in angle
// brackets stays as text.
std::string renderMarkup(const std::string& markup, bool emphasis) {
    static const std::regex tag(R"(</?(b|i|append)>)");
    std::string out;
    auto begin = std::sregex_iterator(markup.begin(), markup.end(), tag);
    std::size_t last = 0;
    for (auto it = begin; it != std::sregex_iterator(); ++it) {
        out += markup.substr(last, static_cast<std::size_t>(it->position()) - last);
        if (emphasis && (*it)[1] == "b") out += it->str()[1] == '/' ? "\033[0m" : "\033[1m";
        last = static_cast<std::size_t>(it->position() + it->length());
    }
    out += markup.substr(last);
    return out;
}

} // namespace qlnet
