/*
 * Turns a caught exception into a Report and writes it to standard error, as indented text or as
 * one line of JSON. reportFailure gets the Report from reportOf, which hands an EntryFailure to
 * entryReport; there the entry's text is parsed into an exception chain or, when it has none, a
 * reason is looked for in the subject and the trace. Both output forms read the same Report, and
 * the shared g_verbose decides whether stacks are added.
 */
#include "FailureReport.h"

#include "CodeSentences.h"
#include "ExceptionText.h"
#include "ExitCodes.h"
#include "QlnetHost.h"
#include "SubjectSearch.h"

#include <cstdlib>
#include <iostream>
#include <nlohmann/json.hpp>
#include <optional>
#include <unistd.h>
#include <vector>

namespace qlnet {
namespace {

using nlohmann::json;

// Set by CLI11 while it parses the command line, read by levelJson and printText.
bool g_verbose = false;

// Bold only for a person at a terminal who has not asked for plain text (no-color.org).
bool emphasis() {
    const char* noColor = std::getenv("NO_COLOR");
    return ::isatty(2) && !(noColor && *noColor);
}

// An empty optional becomes null in the JSON document. The details appear only in the text form.
struct Report {
    std::string headline;
    std::vector<std::string> details;
    std::optional<ExceptionText> exception;
    std::optional<int32_t> code;
    std::optional<std::string> text;
};

// The headline is the best cause known: the root exception, else a reason found by search or in
// the trace, else the library's text, else the sentence for the code.
Report entryReport(const EntryFailure& failure, const std::string& command) {
    Report report;
    report.code = failure.code();
    report.text = failure.text();
    const std::string answered =
        failure.entry() + " answered " + std::to_string(failure.code()) + ": " + codeSentence(failure.code());
    ExceptionText parsed = ExceptionText::parse(failure.text());
    parsed.addStacks(failure.trace());
    if (const ExceptionLevel* root = parsed.root()) {
        report.headline = root->type + ": " + root->message;
        // The loop below starts one before the last level, as the root is already the headline. A
        // chain A, B, C gives the headline C, then B, then A; a single level gives no line.
        const auto& chain = parsed.chain();
        // Outward from the root; what reflection wrapped around it says nothing of its own.
        for (std::size_t i = chain.size() - 1; i-- > 0;)
            if (!chain[i].isReflectionWrapper())
                report.details.push_back("wrapped in " + chain[i].type + ": " + chain[i].message);
        report.details.push_back(parsed.message().empty() ? answered
                                                          : parsed.message() + " (" + answered + ")");
        if (!parsed.markup().empty()) report.details.push_back(renderMarkup(parsed.markup(), emphasis()));
        // root and chain refer into parsed, so it is moved only after their last use.
        report.exception = std::move(parsed);
        return report;
    }
    // The search needs a subject to look for. The temporary host lives until the whole statement
    // ends, so its table is valid throughout the call.
    std::string reason;
    if (failure.subject().kind != Subject::Kind::None)
        reason = explainMissing(QlnetHost().table(), failure.subject(), command);
    // A fixed-code entry writes no text; unless qlnet found out more, its trace may say what went wrong.
    if (reason.empty() && failure.text().empty()) reason = tracedMessage(failure.trace());
    const std::string doing = failure.doing().empty() ? "" : failure.doing() + ": ";
    if (!reason.empty()) {
        report.headline = reason;
        report.details.push_back(doing + answered + (failure.text().empty() ? "" : ": " + failure.text()));
    } else {
        // With neither reason nor text the answer itself is the headline, and the detail stays
        // empty; printText skips empty lines.
        report.headline = failure.text().empty() ? doing + answered : failure.text();
        report.details.push_back(failure.text().empty() ? "" : doing + answered);
    }
    return report;
}

Report reportOf(const std::exception& failure, const std::string& command) {
    if (const auto* entry = dynamic_cast<const EntryFailure*>(&failure)) return entryReport(*entry, command);
    return Report{failure.what(), {}, std::nullopt, std::nullopt, std::nullopt};
}

// Recurses outermost first; the index past the last level gives the null that ends the "inner"
// nesting.
json levelJson(const std::vector<ExceptionLevel>& chain, std::size_t i) {
    if (i >= chain.size()) return nullptr;
    json level = {{"type", chain[i].type}, {"message", chain[i].message}, {"inner", levelJson(chain, i + 1)}};
    if (g_verbose && !chain[i].stack.empty()) level["stack"] = chain[i].stack;
    return level;
}

// Continuation lines of a message line up under its first.
std::string indented(const std::string& text, const std::string& indent) {
    std::string out;
    for (char c : text) {
        out += c;
        if (c == '\n') out += indent;
    }
    return out;
}

void printText(const Report& report, const std::string& where, std::ostream& err) {
    err << "qlnet: " << where << indented(report.headline, "    ") << "\n";
    for (const auto& line : report.details)
        if (!line.empty()) err << "    " << indented(line, "    ") << "\n";
    if (!g_verbose || !report.exception) return;
    const auto& chain = report.exception->chain();
    bool any = false;
    // Innermost first, so the stack of the headline's exception leads.
    for (std::size_t i = chain.size(); i-- > 0;) {
        if (chain[i].stack.empty()) continue;
        any = true;
        std::string stack = chain[i].stack;
        while (!stack.empty() && (stack.back() == '\n' || stack.back() == ' '))
            stack.pop_back();
        err << "    stack of " << chain[i].type << ":\n"
            << "        " << indented(stack, "        ") << "\n";
    }
    if (!any) err << "    (the library's trace holds no stack for this failure)\n";
}

} // namespace

// Only commands already added to the app get the flag, so this must run after they are registered
// and before parsing.
void addFailureOptions(CLI::App& app) {
    const char* help = "with a .NET failure, print the stack of each exception in its chain";
    app.add_flag("--verbose", g_verbose, help);
    // Also among the command's own words, where people put options.
    for (CLI::App* command : app.get_subcommands({}))
        command->add_flag("--verbose", g_verbose, help);
}

int reportFailure(const std::exception& failure, bool asJson, const std::string& where,
                  const std::string& command) {
    Report report = reportOf(failure, command);
    // Output already written must come out before the error when both streams go to the same
    // place.
    std::cout.flush();
    if (asJson) {
        json document = {
            {"code", report.code ? json(*report.code) : json(nullptr)},
            {"message", where + report.headline},
            {"exception", report.exception ? levelJson(report.exception->chain(), 0) : json(nullptr)},
            {"text", report.text ? json(*report.text) : json(nullptr)}};
        // Library text may hold bytes that are not UTF-8. With the default handler dump() would
        // throw on them and the report would be lost; replace substitutes them.
        std::cerr << json{{"error", document}}.dump(-1, ' ', false, json::error_handler_t::replace) << "\n";
    } else {
        printText(report, where, std::cerr);
    }
    return dynamic_cast<const UsageError*>(&failure) ? kExitUsage : kExitFailure;
}

int reportFailure(const CLI::App& app, const std::exception& failure) {
    // Returns in the first pass, so the first chosen command decides. A command without a --json
    // option yields null and is reported as text.
    for (const CLI::App* chosen : app.get_subcommands()) {
        const CLI::Option* json = chosen->get_option_no_throw("--json");
        return reportFailure(failure, json && json->count() > 0, {}, chosen->get_name());
    }
    // No command was chosen, for example when parsing failed before one.
    return reportFailure(failure, false);
}

} // namespace qlnet
