/*
 * Maps file-name extensions to MIME types through a fixed table filled in the constructor. getType
 * looks an extension up exactly as given and falls back to a generic binary type. extensionOf
 * takes the extension from a path in the form getType expects. Because lookups are exact, an
 * upper-case extension such as ".JPG" coming from extensionOf finds nothing and gets the fallback.
 */
#include "core/http/HttpContentType.h"

#include <boost/filesystem/path.hpp>

// The table is built for each object. Its keys carry the dot and are lower case, and std::map
// keeps them sorted, so getTypes lists them in byte order rather than in the order written here.
HttpContentType::HttpContentType()
    : m_types{
          {".rp", "image/vnd.rn-realpix"},
          {".net", "image/pnetvue"},
          {".jfif", "image/jpeg"},
          {".jpe", "image/jpeg"},
          {".jpg", "image/jpeg"},
          {".jpeg", "image/jpeg"},
          {".png", "image/png"},
          {".bmp", "application/x-bmp"},
          {".wbmp", "application/vnd.wap.wbmp"},
          {".ico", "image/x-icon"},
          {".tif", "image/tiff"},
          {".tiff", "image/tiff"},
          {".gif", "image/gif"},
          {".fax", "image/fax"},
          {".wsc", "text/scriptlet"},
          {".wsdl", "text/xml"},
          {".xdr", "text/xml"},
          {".xhtml", "text/html"},
          {".xml", "text/xml"},
          {".xq", "text/xml"},
          {".xql", "text/xml"},
          {".xquery", "text/xml"},
          {".xsd", "text/xml"},
          {".xsl", "text/xml"},
          {".xslt", "text/xml"},
          {".wml", "text/vnd.wap.wml"},
          {".vxml", "text/xml"},
          {".jsp", "text/html"},
          {".html", "text/html"},
          {".htm", "text/html"},
          {".css", "text/css"},
          {".asp", "text/asp"},
          {".txt", "text/plain"},
          {".tsd", "text/xml"},
          {".js", "text/x-javascript"},
          {".mp1", "audio/mp1"},
          {".mp2", "audio/mp2"},
          {".mp3", "audio/mp3"},
          {".mp4", "video/mpeg4"},
          {".mpeg", "video/mpg"},
          {".mpga", "video/n-mpeg"},
          {".mi", "video/mid"},
          {".mid", "video/mid"},
          {".midi", "video/mid"},
          {".mm", "video/x-pn-realaudio"},
          {".mnd", "video/x-musicnet-download"},
          {".mns", "video/x-musicnet-stream"},
          {".m2v", "video/x-mpeg"},
          {".la1", "video/x-liquid-file"},
          {".lavs", "video/x-liquid-secure"},
          {".lmsff", "video/x-la-lms"},
          {".ra", "video/vnd.rn-realaudio"},
          {".ram", "video/x-pn-realaudio"},
          {".rpm", "video/x-pn-realaudio-plugin"},
          {".pls", "video/scpls"},
          {".snd", "video/basic"},
          {".wav", "video/wav"},
          {".wax", "video/x-ms-wax"},
          {".wam", "video/x-ms-wma"},
          {".m3u", "video/mpegurl"},
      }
{
}

std::string HttpContentType::getType(const std::string& ext) const
{
    // find compares whole keys, so "jpg" without its dot, or ".Jpg", counts as unknown.
    const auto found = m_types.find(ext);
    return found == m_types.end() ? "application/octet-stream" : found->second;
}

std::string HttpContentType::extensionOf(const std::string& path)
{
    // Only the last dot counts: "archive.tar.gz" gives ".gz". A last component with no dot gives
    // an empty string, which getType maps to the fallback.
    return boost::filesystem::path(path).extension().string();
}
