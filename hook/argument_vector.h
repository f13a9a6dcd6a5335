// SPDX-License-Identifier: LGPL-2.1-or-later
// An argument vector as a host builds it: owned texts, then a null entry.
// fxhost, the frei0r filter and the tests hand the plug-in and its option
// grammar these.
#pragma once

#include <initializer_list>
#include <string>
#include <vector>

class ArgumentVector {
public:
    explicit ArgumentVector(std::vector<std::string> texts) : texts_(std::move(texts))
    {
        for (std::string& text : texts_)
            pointers_.push_back(&text[0]);
        pointers_.push_back(nullptr);
    }
    // The plug-in's name as argv[0], then the options.
    ArgumentVector(const char* programName, std::initializer_list<const char*> options)
        : ArgumentVector(WithProgramName(programName, options))
    {
    }
    // The pointers point into the texts: no copies.
    ArgumentVector(const ArgumentVector&) = delete;
    ArgumentVector& operator=(const ArgumentVector&) = delete;

    int argc() const { return static_cast<int>(texts_.size()); }
    char** argv() { return pointers_.data(); }

private:
    static std::vector<std::string> WithProgramName(const char* programName,
                                                    std::initializer_list<const char*> options)
    {
        std::vector<std::string> texts = {programName};
        texts.insert(texts.end(), options.begin(), options.end());
        return texts;
    }

    std::vector<std::string> texts_;
    std::vector<char*> pointers_;
};
