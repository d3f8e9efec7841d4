/*
 * Reads command lines from the terminal through libedit, with history, tab completion and a Ctrl-C
 * that drops only the line being typed. read() runs el_gets, which calls back into readCharacter
 * for input and complete for the tab key; both find their object through the client data set in
 * the constructor. The signal handler reaches the waiting read through a process-wide flag and
 * pipe descriptor, so only one editor may be reading at a time.
 */
#include "LineEditor.h"

#include "QlnetHost.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <fcntl.h>

#include <histedit.h>
#include <poll.h>
#include <stdexcept>
#include <sys/ioctl.h>
#include <unistd.h>

namespace qlnet {
namespace {

constexpr int kHistorySize = 1000;
constexpr std::size_t kMostChoicesShown = 200;

volatile std::sig_atomic_t g_interrupted = 0;
volatile std::sig_atomic_t g_wakeFd = -1;

void noteInterrupt(int) {
    // Keeps to what a signal handler may do: set a flag and call write. errno is put back because
    // the interrupted code may be about to look at it.
    g_interrupted = 1;
    const int saved = errno;
    if (g_wakeFd >= 0 && ::write(g_wakeFd, "!", 1) < 0) {
        // full: a wake-up is already waiting
    }
    errno = saved;
}

// libedit deletes characters, not bytes.
int characterCount(const std::string& text) {
    // Counts the bytes that are not UTF-8 continuation bytes (10xxxxxx): "é" is C3 A9 and counts
    // as 1.
    int count = 0;
    for (const char c : text)
        if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++count;
    return count;
}

std::size_t terminalWidth() {
    winsize size{};
    if (::ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
    return 80;
}

} // namespace

LineEditor::LineEditor(const char* program, std::string historyFile, Completer completer)
    : m_historyFile(std::move(historyFile)), m_completer(std::move(completer)) {
    // Neither end may block: the handler must return even when the pipe is full, and draining must
    // stop once it is empty.
    if (::pipe2(m_wake, O_CLOEXEC | O_NONBLOCK) != 0) throw std::runtime_error("no pipe for the line editor");
    m_editor = el_init(program, stdin, stderr, stderr);
    m_history = history_init();
    // A constructor that throws gets no destructor call, so what was opened is released by hand.
    if (!m_editor || !m_history) {
        if (m_editor) el_end(m_editor);
        if (m_history) history_end(m_history);
        ::close(m_wake[0]);
        ::close(m_wake[1]);
        throw std::runtime_error("the line editor could not be started");
    }
    HistEvent event;
    history(m_history, &event, H_SETSIZE, kHistorySize);
    history(m_history, &event, H_SETUNIQUE, 1);
    if (!m_historyFile.empty()) history(m_history, &event, H_LOAD, m_historyFile.c_str());
    el_set(m_editor, EL_CLIENTDATA, this);
    el_set(m_editor, EL_EDITOR, "emacs");
    el_set(m_editor, EL_HIST, history, m_history);
    el_set(m_editor, EL_PROMPT, &LineEditor::promptOf);
    el_set(m_editor, EL_GETCFN, &LineEditor::readCharacterOf);
    el_set(m_editor, EL_ADDFN, "qlnet-complete", "complete a command, $name, type or member", &completeKey);
    el_set(m_editor, EL_BIND, "^I", "qlnet-complete", nullptr);
    el_set(m_editor, EL_BIND, "^R", "em-inc-search-prev", nullptr);
    el_source(m_editor, nullptr); // the user's ~/.editrc, as every libedit program reads it
}

LineEditor::~LineEditor() {
    el_end(m_editor);
    history_end(m_history);
    ::close(m_wake[0]);
    ::close(m_wake[1]);
}

const char* LineEditor::promptOf(editline*) {
    return "qlnet> ";
}

namespace {

// At the prompt Ctrl-C drops the line: whichever thread the signal reaches, it wakes the wait for a key
// through a pipe. While a line runs it ends qlnet as usual.
class PromptInterrupt {
  public:
    explicit PromptInterrupt(int wakeFd) {
        // Set before the handler is installed, and cleared only after the previous one is back, so
        // the handler has a pipe to write to from its first run.
        g_wakeFd = wakeFd;
        struct sigaction note {};
        note.sa_handler = noteInterrupt;
        sigemptyset(&note.sa_mask);
        ::sigaction(SIGINT, &note, &m_previous);
    }
    ~PromptInterrupt() {
        ::sigaction(SIGINT, &m_previous, nullptr);
        g_wakeFd = -1;
    }
    PromptInterrupt(const PromptInterrupt&) = delete;
    PromptInterrupt& operator=(const PromptInterrupt&) = delete;

  private:
    struct sigaction m_previous {};
};

} // namespace

std::optional<std::string> LineEditor::read() {
    m_brokenByte.reset();
    for (;;) {
        g_interrupted = 0;
        int count = 0;
        const char* line = nullptr;
        {
            PromptInterrupt interrupt(m_wake[1]);
            line = el_gets(m_editor, &count);
        }
        // Tested before the line itself, so Ctrl-C wins even over a line finished at the same
        // moment.
        if (g_interrupted) {
            // A fresh prompt on an empty line, as in other shells.
            std::fputs("\n", stderr);
            el_reset(m_editor);
            continue;
        }
        if (!line || count <= 0) {
            // A wake-up byte can stay in the pipe after its flag was cleared, as when a second
            // Ctrl-C follows right after the drain. It then ends the next wait with EINTR but no
            // flag, which must not pass for end of input.
            if (count < 0 && errno == EINTR) continue;
            std::fputs("\n", stderr);
            return std::nullopt;
        }
        std::string text(line, static_cast<std::size_t>(count));
        // An empty line arrives as "\n" and becomes "", distinct from the nullopt given at end of
        // input.
        if (!text.empty() && text.back() == '\n') text.pop_back();
        return text;
    }
}

void LineEditor::remember(const std::string& line) {
    HistEvent event;
    history(m_history, &event, H_ENTER, line.c_str());
    if (m_historyFile.empty()) return;
    // The history may hold what was typed into method calls: readable by its owner only.
    const int fd = ::open(m_historyFile.c_str(), O_WRONLY | O_CREAT, 0600);
    // Opening is enough to create a missing file with these rights before H_SAVE writes to it. A
    // failure here is ignored.
    if (fd >= 0) ::close(fd);
    history(m_history, &event, H_SAVE, m_historyFile.c_str());
}

int LineEditor::readCharacterOf(editline* editor, wchar_t* character) {
    void* self = nullptr;
    el_get(editor, EL_CLIENTDATA, &self);
    return static_cast<LineEditor*>(self)->readCharacter(character);
}

// Reads the terminal's bytes as UTF-8 itself: the locale's decoder would drop broken bytes without a word.
// 1 for a character, 0 at end of input, -1 on an error (EINTR after Ctrl-C).
int LineEditor::readCharacter(wchar_t* character) {
    auto next = [this](unsigned char& byte) -> int {
        if (m_pendingByte) {
            byte = *m_pendingByte;
            m_pendingByte.reset();
            return 1;
        }
        // The signal may be handled on another thread, which would leave this poll undisturbed;
        // the pipe makes it return all the same.
        pollfd waits[2] = {{STDIN_FILENO, POLLIN, 0}, {m_wake[0], POLLIN, 0}};
        while (!g_interrupted && ::poll(waits, 2, -1) < 0 && errno == EINTR) {
        }
        if (g_interrupted || (waits[1].revents & POLLIN)) {
            char drained[16];
            while (::read(m_wake[0], drained, sizeof drained) > 0) {
            }
            // Set after draining, because the last read of an empty pipe leaves EAGAIN behind.
            errno = EINTR;
            return -1;
        }
        return static_cast<int>(::read(STDIN_FILENO, &byte, 1));
    };
    unsigned char lead = 0;
    if (int got = next(lead); got <= 0) return got;
    if (lead < 0x80) {
        *character = static_cast<wchar_t>(lead);
        return 1;
    }
    const std::size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
    std::string sequence(1, static_cast<char>(lead));
    while (sequence.size() < length) {
        unsigned char more = 0;
        if (int got = next(more); got <= 0) break;
        if ((more & 0xC0) != 0x80) {
            // This byte may start the next character, so it is kept: C3 41 gives U+FFFD now and
            // 'A' on the next call.
            m_pendingByte = more;
            break;
        }
        sequence += static_cast<char>(more);
    }
    if (sequence.size() != length || brokenUtf8(sequence)) {
        if (!m_brokenByte) m_brokenByte = lead;
        *character = 0xFFFD;
        return 1;
    }
    // The mask keeps the lead byte's payload bits, 0x0F for length 3. For E2 82 AC the value goes
    // from 0x2 to 0x82 to 0x20AC.
    char32_t value = lead & (0x7F >> length);
    for (std::size_t i = 1; i < length; ++i)
        value = (value << 6) | (static_cast<unsigned char>(sequence[i]) & 0x3F);
    *character = static_cast<wchar_t>(value);
    return 1;
}

unsigned char LineEditor::completeKey(editline* editor, int) {
    void* self = nullptr;
    el_get(editor, EL_CLIENTDATA, &self);
    return static_cast<LineEditor*>(self)->complete();
}

unsigned char LineEditor::complete() {
    const LineInfo* info = el_line(m_editor);
    const std::string before(info->buffer, static_cast<std::size_t>(info->cursor - info->buffer));
    Completion completion;
    try {
        completion = m_completer(before);
    } catch (const std::exception&) {
        return CC_ERROR; // a completion that fails (an unknown class, say) only beeps
    }
    if (!completion.text.empty()) {
        // `replace` counts bytes before the cursor while el_deletestr counts characters: replacing
        // the 3 bytes of "né" deletes 2.
        const std::size_t replaced = std::min(completion.replace, before.size());
        el_deletestr(m_editor, characterCount(before.substr(before.size() - replaced)));
        return el_insertstr(m_editor, completion.text.c_str()) == 0 ? CC_REFRESH : CC_ERROR;
    }
    if (completion.choices.empty()) return CC_ERROR;
    showChoices(completion.choices);
    // The list was printed below the line being edited, so prompt and line have to be drawn
    // afresh.
    return CC_REDISPLAY;
}

// In columns, as shells list completions.
void LineEditor::showChoices(const std::vector<std::string>& choices) {
    const std::size_t shown = std::min(choices.size(), kMostChoicesShown);
    std::size_t widest = 1;
    for (std::size_t i = 0; i < shown; ++i)
        widest = std::max(widest, choices[i].size() + 2);
    // At least one column, or a choice wider than the terminal would make the % below divide by
    // zero. With 80 columns and a longest choice of 18 bytes, widest is 20 and 4 fit in a row.
    const std::size_t columns = std::max<std::size_t>(1, terminalWidth() / widest);
    std::fputs("\n", stderr);
    for (std::size_t i = 0; i < shown; ++i) {
        if ((i + 1) % columns == 0 || i + 1 == shown)
            std::fprintf(stderr, "%s\n", choices[i].c_str());
        else
            std::fprintf(stderr, "%-*s", static_cast<int>(widest), choices[i].c_str());
    }
    if (shown < choices.size()) std::fprintf(stderr, "... and %zu more\n", choices.size() - shown);
    std::fflush(stderr);
}

} // namespace qlnet
