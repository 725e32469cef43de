/*
 * Cuts a command line into words in one pass, carrying the quote state and the unfinished word
 * from character to character. Quotes may begin or end inside a word, so a"b c"d gives the one
 * word ab cd. When it returns false, words may already hold those found so far, so use them only
 * after true.
 */
#include "core/command_words.h"

#include <cstring>

bool split_command(const std::string& line, std::vector<std::string>* words, std::string* reason)
{
    words->clear();
    std::string word;
    bool in_word = false;
    enum { bare, single, twin } quote = bare;
    for (std::size_t i = 0; i < line.size(); ++i) {
        const char c = line[i];
        if (quote == single) {
            if (c == '\'') {
                quote = bare;
            } else {
                word += c;
            }
            continue;
        }
        if (quote == twin) {
            if (c == '"') {
                quote = bare;
            } else if (c == '\\' && i + 1 < line.size() && std::strchr("\"\\$`", line[i + 1]) != nullptr) {
                // Taking the next character here keeps an escaped quote from closing the quoting.
                // Before other characters the backslash stays.
                word += line[++i];
            } else {
                word += c;
            }
            continue;
        }
        if (c == ' ' || c == '\t') {
            if (in_word) {
                words->push_back(word);
                word.clear();
                in_word = false;
            }
            continue;
        }
        // Set before the character is examined, so that '' counts as a word although it adds no
        // text.
        in_word = true;
        if (c == '\'') {
            quote = single;
        } else if (c == '"') {
            quote = twin;
        } else if (c == '\\') {
            if (i + 1 == line.size()) {
                *reason = "the command ends with a backslash";
                return false;
            }
            word += line[++i];
        } else {
            word += c;
        }
    }
    if (quote != bare) {
        *reason = std::string("the command has an unclosed ") + (quote == single ? "'" : "\"");
        return false;
    }
    if (in_word) {
        words->push_back(word);
    }
    if (words->empty()) {
        *reason = "the command is empty";
        return false;
    }
    return true;
}
