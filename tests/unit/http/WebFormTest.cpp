/*
 * Checks the multipart/form-data bodies WebForm builds by comparing them byte for byte with text
 * rebuilt from the shared boundary. Fields are added, along with files given as an array, a
 * BufferView, a raw pointer or a borrowed reference, and addEnd closes the body with the boundary
 * followed by "--". The helpers boundary, body and filePart rebuild the expected wire text, so any
 * change to the part layout must also be made in filePart. Borrowed parts are checked through both
 * pieces() and getData(), and clear and setFrontier show that a body can be emptied and its
 * boundary replaced.
 */
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "core/http/HttpHeader.h"
#include "core/http/WebForm.h"

namespace {

// The boundary WebForm writes when setFrontier has not been called, as the expected strings below
// rely on.
const std::string& boundary()
{
    return HttpHeader::m_boundary();
}

std::string body(WebForm& form)
{
    // Takes exactly getLength() bytes, so the NUL inside kBinary survives; a C-string conversion
    // would cut the body there.
    return std::string(form.getData(), static_cast<std::size_t>(form.getLength()));
}

// Builds one file part: the boundary line, the disposition with field and file name, the content
// type, binary transfer encoding, a blank line, the raw bytes and a closing CRLF, with no end
// boundary.
std::string filePart(const std::string& field, const std::string& fileName, const std::string& type,
                     const std::string& bytes)
{
    return "--" + boundary() + "\r\nContent-Disposition: form-data; name=\"" + field + "\"; filename=\"" + fileName +
           "\"\r\nContent-Type: " + type + "\r\nContent-Transfer-Encoding: binary\r\n\r\n" + bytes + "\r\n";
}

// Eight bytes holding a NUL, a CRLF and a quote, so the tests show file bytes are copied as given,
// unescaped and not cut at the NUL; the length is passed because a literal would stop at the NUL.
const std::string kBinary("ab\0\r\n\"cd", 8);

boost::shared_array<char> copyOf(const std::string& bytes)
{
    boost::shared_array<char> data(new char[bytes.size()]);
    std::memcpy(data.get(), bytes.data(), bytes.size());
    return data;
}

TEST(WebFormTest, SingleFieldAndEnd)
{
    WebForm form;
    form.addField("a", "b");
    form.addEnd();
    const std::string expected =
        "--" + boundary() + "\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\nb\r\n--" + boundary() + "--\r\n";
    EXPECT_EQ(body(form), expected);
    EXPECT_EQ(form.getLength(), static_cast<long>(expected.size()));
}

TEST(WebFormTest, NumericFieldAndFieldsKeptAsGiven)
{
    WebForm form;
    // 8589934592 is 2^33, beyond 32 bits, so the numeric overload must print the full 64-bit
    // value.
    form.addField("blockIndex", 8589934592LL);
    // The quote in the name and the CRLF in the value are written unescaped; with no addEnd, the
    // body ends after this part's CRLF.
    form.addField("q\"x", "line1\r\nline2");
    EXPECT_EQ(body(form), "--" + boundary() + "\r\nContent-Disposition: form-data; name=\"blockIndex\"\r\n\r\n" +
                              "8589934592\r\n--" + boundary() +
                              "\r\nContent-Disposition: form-data; name=\"q\"x\"\r\n\r\nline1\r\nline2\r\n");
}

TEST(WebFormTest, OctetStreamFilesFromArrayAndView)
{
    WebForm form;
    // The array holds kBinary plus "tail", but only its first 8 bytes are passed as the length, so
    // "tail" must not be sent.
    form.addFile("photo.jpg", copyOf(kBinary + "tail"), static_cast<int>(kBinary.size()), "file");
    form.addFile("x.png", std::make_shared<BufferView<char>>(copyOf(kBinary), kBinary.size()), "blob");
    form.addEnd();
    EXPECT_EQ(body(form), filePart("file", "photo.jpg", "application/octet-stream", kBinary) +
                              filePart("blob", "x.png", "application/octet-stream", kBinary) + "--" + boundary() +
                              "--\r\n");
}

TEST(WebFormTest, TypedFilesUseTheExtensionAsWritten)
{
    struct Case {
        std::string fileName;
        std::string sentName;
        const char* type;
    };
    // The type follows the extension, matched case-sensitively (".JPG" and no extension both give
    // octet-stream); a quote, CR, LF or NUL in the name is percent-encoded in the filename
    // parameter, while ".txt" still sets the type.
    const Case cases[] = {
        {"photo.jpg", "photo.jpg", "image/jpeg"},
        {"PHOTO.JPG", "PHOTO.JPG", "application/octet-stream"},
        {"dir/notes.txt", "dir/notes.txt", "text/plain"},
        {"noext", "noext", "application/octet-stream"},
        {"a\"b\r\nC: d.txt", "a%22b%0D%0AC: d.txt", "text/plain"},
        {std::string("n\0x", 3), "n%00x", "application/octet-stream"},
    };
    for (const auto& c : cases) {
        WebForm form;
        form.addFile(c.fileName, kBinary.data(), static_cast<long>(kBinary.size()), "file");
        EXPECT_EQ(body(form), filePart("file", c.sentName, c.type, kBinary)) << c.fileName;
    }
}

// A file part that borrows its bytes gives the body a copied part would: from pieces() and,
// joined, from getData().
TEST(WebFormTest, BorrowedFilePartsGiveTheSameBodyAsCopiedOnes)
{
    struct Case {
        const char* what;
        std::string bytes;
        WebForm::PartType type;
    };
    const Case cases[] = {
        {"octet stream", kBinary, WebForm::PartType::OctetStream},
        {"typed by extension", kBinary + kBinary, WebForm::PartType::ByExtension},
        {"empty", "", WebForm::PartType::OctetStream},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The copying form of the same part: octet-stream from an array, typed from a pointer.
        const auto addCopied = [&c](WebForm& form, const std::string& name, const std::string& bytes,
                                    const std::string& field) {
            // Typed parts come from the pointer overload and octet-stream parts from the array
            // overload, matching what the earlier tests show each overload produces.
            if (c.type == WebForm::PartType::ByExtension)
                form.addFile(name, bytes.data(), static_cast<long>(bytes.size()), field);
            else
                form.addFile(name, copyOf(bytes), static_cast<int>(bytes.size()), field);
        };
        WebForm copied;
        WebForm borrowed;
        for (WebForm* form : {&copied, &borrowed}) form->addField("pathSvr", "/a");
        addCopied(copied, "n.txt", c.bytes, "file");
        addCopied(copied, "m.txt", kBinary, "second");
        // The borrowed parts point into c.bytes and kBinary, which stay alive until pieces() and
        // getData() have been read below.
        borrowed.addFileRef("n.txt", c.bytes.data(), c.bytes.size(), "file", c.type);
        borrowed.addFileRef("m.txt", kBinary.data(), kBinary.size(), "second", c.type);
        for (WebForm* form : {&copied, &borrowed}) form->addEnd();

        const std::string expected = body(copied);
        const BodyPieces pieces = borrowed.pieces();
        // The pieces cover the whole body, so copying from offset 0 over its full length must
        // succeed and equal the copied form's body.
        ASSERT_EQ(pieces.size(), static_cast<std::int64_t>(expected.size()));
        std::string sent(expected.size(), '\0');
        ASSERT_TRUE(pieces.copy(0, sent.data(), sent.size()));
        EXPECT_EQ(sent, expected);
        EXPECT_EQ(borrowed.getLength(), static_cast<long>(expected.size()));
        EXPECT_EQ(body(borrowed), expected);
    }
}

TEST(WebFormTest, ClearAndFrontier)
{
    WebForm form;
    form.addField("a", "b");
    // clear drops everything added, leaving length 0.
    form.clear();
    EXPECT_EQ(form.getLength(), 0);

    // After setFrontier, "XYZ" replaces the boundary both before each part and in the end line.
    form.setFrontier("XYZ");
    form.addField("a", "b");
    form.addEnd();
    EXPECT_EQ(body(form), "--XYZ\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\nb\r\n--XYZ--\r\n");
}

}  // namespace
