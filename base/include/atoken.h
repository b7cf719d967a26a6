// atoken.h - text split on demand at a one-character separator; tokens count from 1.
#pragma once

#include "abaseclass.h"
#include "astring.h"

// Text shared by the copies of one token.
struct aTokenData {
    aString text;
    int refCount = 1;
};

class aToken : public aBaseClass {
public:
    aToken();
    aToken(const aString& text);
    aToken(const aToken& other);
    aToken& operator=(const aToken& other);
    ~aToken() override;

    int GetClassType() const override { return 0x1001; }

    const aString& GetText() const { return m_data->text; }
    unsigned GetLength() const { return m_data->text.GetLength(); }
    int ToInt() const { return m_data->text.ToInt(); }
    double ToDouble() const { return m_data->text.ToDouble(); }

    // 1 plus the separator runs after the first character; at least 1.
    int GetTokenCount(char separator = ' ') const;
    // Token `index` (-1 is the last); empty when out of range.
    aToken GetToken(int index, char separator = ' ') const { return GetTokens(index, 1, separator); }
    // From the start of token `first` to the end of token first + count - 1, separators included.
    aToken GetTokens(int first, int count, char separator = ' ') const;

    // The same counting and cutting on text that is not copied into a token: where GetTokens's
    // result stands in the text. False (start and size 0) where GetTokens would give an empty token.
    static int CountTokens(const char* text, unsigned length, char separator);
    static bool FindTokens(const char* text, unsigned length, int first, int count, char separator, unsigned& start,
                           unsigned& size);
    // FindTokens for one token counted from the start (index >= 1), walking no further than that
    // token's end: what a line filter asks of every line.
    static bool FindToken(const char* text, unsigned length, int index, char separator, unsigned& start,
                          unsigned& size);

private:
    void Release();

    aTokenData* m_data;
};
