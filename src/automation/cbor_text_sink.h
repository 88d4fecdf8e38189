#pragma once

#include <QIODevice>
#include <QtGlobal>

// A write-only device that takes one CBOR text string as QCborStreamWriter
// writes it (its head, then the UTF-8 text straight from where Qt keeps it)
// and hands the text on as it arrives, without copying it.
class CborTextSink : public QIODevice {
public:
    CborTextSink() { open(QIODevice::WriteOnly | QIODevice::Unbuffered); }

protected:
    // Ready for the next string's head.
    void restart() {
        m_headLeft = -1;
        m_length = 0;
    }
    // The text's length in bytes, once its head is read.
    quint64 textLength() const { return m_length; }

    // The head was read: textLength() bytes of text follow.
    virtual void textStarts() = 0;
    // A piece of the text.
    virtual void text(const unsigned char *begin, const unsigned char *end) = 0;

    qint64 readData(char *, qint64) override { return -1; }

    qint64 writeData(const char *data, qint64 size) override {
        const auto *p = reinterpret_cast<const unsigned char *>(data);
        const auto *end = p + size;
        while (p < end && m_headLeft != 0) {
            if (m_headLeft < 0) {
                // Major type 3, the length inline or in 1, 2, 4 or 8 bytes.
                const unsigned info = *p & 0x1F;
                m_headLeft = info < 24 ? 0 : 1 << (info - 24);
                m_length = info < 24 ? info : 0;
            } else {
                m_length = (m_length << 8) | *p;
                --m_headLeft;
            }
            ++p;
            if (m_headLeft == 0) textStarts();
        }
        if (p < end) text(p, end);
        return size;
    }

private:
    int m_headLeft = -1;
    quint64 m_length = 0;
};
