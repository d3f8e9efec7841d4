#pragma once
// A prompt with line editing (emacs keys), a history kept in a file, and completion on Tab: libedit's
// EditLine and History, owned here. The prompt, the echo and the lists of choices go to standard error, as a
// shell's do, so that standard output holds the results alone.
#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <vector>

struct editline;
struct history;

namespace qlnet {

// What Tab does: replace the last `replace` characters before the cursor with `text`; when there is nothing
// to add, show the choices.
struct Completion {
    std::size_t replace = 0;
    std::string text;
    std::vector<std::string> choices;
};

class LineEditor {
  public:
    using Completer = std::function<Completion(const std::string& beforeCursor)>;

    // `historyFile` empty: no history is kept between runs.
    LineEditor(const char* program, std::string historyFile, Completer completer);
    ~LineEditor();
    LineEditor(const LineEditor&) = delete;
    LineEditor& operator=(const LineEditor&) = delete;

    // The next line without its newline; none at end of input (Ctrl-D on an empty line). Ctrl-C abandons the
    // line being edited and prompts again. Bytes that are not UTF-8 come through as U+FFFD, and
    // brokenByte() then tells the first of them.
    std::optional<std::string> read();
    std::optional<unsigned char> brokenByte() const { return m_brokenByte; }
    // Adds a line to the history, and the history to its file.
    void remember(const std::string& line);

  private:
    static unsigned char completeKey(editline* editor, int key);
    static const char* promptOf(editline* editor);
    static int readCharacterOf(editline* editor, wchar_t* character);
    int readCharacter(wchar_t* character);
    unsigned char complete();
    void showChoices(const std::vector<std::string>& choices);

    editline* m_editor = nullptr;
    history* m_history = nullptr;
    std::string m_historyFile;
    Completer m_completer;
    std::optional<unsigned char> m_brokenByte;
    std::optional<unsigned char> m_pendingByte; // read past a broken sequence: the next character's start
    int m_wake[2] = {-1, -1};                   // Ctrl-C at the prompt writes to this pipe
};

} // namespace qlnet
