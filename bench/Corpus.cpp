/*
 * Generates benchmark page text from a seeded random source, so the same seed gives the same text.
 * Maker draws every number through the RandomText it inherits privately. Mixed text interleaves
 * HTML table pages, bare address lists and prose pages. Soup is digit runs between separators.
 * Comments and Tags repeat one fixed fragment.
 */
#include "bench/Corpus.h"
#include "bench/RandomText.h"

#include <random>

namespace quarrix::bench {

namespace {

class Maker : private RandomText {
public:
    using RandomText::RandomText;

    // The title's page number and the script's three-part version string put digits before any
    // address.
    void htmlHead(std::string& out)
    {
        out +=
            "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>Free proxy list - page ";
        out += num(1, 50);
        out += "</title>\n<style>body{font:13px/1.4 Arial;color:#333;margin:0 auto;width:960px}"
               "td{padding:2px 6px;border-bottom:1px solid #ddd}a:hover{color:#06c}</style>\n"
               "<script src=\"/js/app.js?v=";
        out += num(1, 9) + "." + num(0, 20) + "." + num(0, 99);
        out += "\"></script></head>\n<body><div id=\"menu\"><a href=\"/\">Home</a> | "
               "<a href=\"/list/1\">HTTP</a> | <a href=\"/list/socks\">SOCKS</a></div>\n";
    }

    // Address and port sit in separate cells. When pick(0, 4) gives 0, the row is followed by one
    // with address and port joined by a colon.
    void htmlTable(std::string& out, int rows)
    {
        out += "<table class=\"proxies\"><tr><th>IP address</th><th>Port</th><th>Type</th>"
               "<th>Country</th><th>Checked</th></tr>\n";
        static const char* types[] = {"HTTP", "HTTPS", "SOCKS4", "SOCKS5"};
        static const char* countries[] = {"United States", "Germany", "Brazil", "Indonesia",
                                          "Russia",        "China",   "India",  "France"};
        for (int r = 0; r < rows; ++r) {
            out += "<tr><td>" + ip() + "</td><td>" + port() + "</td><td>" + types[pick(0, 3)] +
                   "</td><td>" + countries[pick(0, 7)] + "</td><td>" + date() + " " + time() +
                   "</td></tr>\n";
            if (pick(0, 4) == 0) // some sites print ip:port in one cell as well
                out += "<tr><td colspan=\"5\">" + ip() + ":" + port() + "</td></tr>\n";
        }
        out += "</table>\n";
    }

    void plainList(std::string& out, int lines)
    {
        for (int i = 0; i < lines; ++i)
            out += ip() + ":" + port() + "\r\n";
    }

    // Each sentence takes one of six templates. Most are full of dotted or colon-joined digit
    // groups (versions, dates, ratios, phone numbers) that are not address:port pairs, and one
    // names addresses outright. A paragraph tag follows when a second draw gives 0.
    void prose(std::string& out, int sentences)
    {
        for (int i = 0; i < sentences; ++i) {
            switch (pick(0, 5)) {
            case 0:
                out += "Version " + num(1, 9) + "." + num(0, 20) + "." + num(0, 99) +
                       " was released on " + two(1, 28) + "." + two(1, 12) + ".20" + two(10, 26) +
                       " at " + time() + ". ";
                break;
            case 1:
                out += "Updated " + date() + " " + time() + ", " + num(100, 9999) +
                       " proxies checked, uptime " + num(1, 99) + "." + num(0, 9) + "%. ";
                break;
            case 2:
                out += "See section " + num(1, 9) + "." + num(1, 9) + "." + num(1, 9) + ": ratio " +
                       num(1, 9) + ":" + num(1, 9) + ", build " + num(1000, 99999) + ". ";
                break;
            case 3:
                out += "Contact us at +1 " + num(200, 999) + "-" + num(100, 999) + "-" +
                       num(1000, 9999) + " or visit http://localhost:" + num(80, 9000) +
                       "/page?id=" + num(1, 99999) + ". ";
                break;
            case 4:
                out += "Our server " + ip() + " answers on port " + port() + ", the backup at " +
                       ip() + ". ";
                break;
            default:
                out += "Lorem ipsum dolor sit amet, consectetur adipiscing elit, sed do eiusmod "
                       "tempor incididunt ut labore et dolore magna aliqua. ";
            }
            if (pick(0, 5) == 0)
                out += "\n<p>";
        }
        out += "\n";
    }

    // pick(0, 9) chooses the kind: below 6 a table page framed by prose, 6 or 7 a bare list,
    // otherwise a prose-only page.
    void page(std::string& out)
    {
        const int kind = pick(0, 9);
        if (kind < 6) {
            htmlHead(out);
            prose(out, pick(2, 8));
            htmlTable(out, pick(20, 100));
            prose(out, pick(2, 8));
            out += "<div class=\"pages\">Page " + num(1, 50) + " of 50</div></body></html>\n";
        } else if (kind < 8) {
            plainList(out, pick(50, 500));
        } else {
            htmlHead(out);
            prose(out, pick(20, 80));
            out += "</body></html>\n";
        }
    }

    // Each piece is pick(1, 3) digits, or pick(4, 7) when pick(0, 9) gives 0, then one of seps'
    // eight characters: four dots, two colons, a blank and a dash. This lets runs chain into
    // dotted groups.
    void soup(std::string& out, int pieces)
    {
        static const char seps[] = "..:.:. -";
        for (int i = 0; i < pieces; ++i) {
            const int run = pick(0, 9) == 0 ? pick(4, 7) : pick(1, 3);
            for (int d = 0; d < run; ++d)
                out += static_cast<char>('0' + pick(0, 9));
            out += seps[pick(0, 7)];
            if (pick(0, 199) == 0)
                out += "\n";
        }
    }
};

} // namespace

// Whole pages or pieces are appended until the size is reached, so the text overshoots bytes by
// part of one; the extra 65536 reserved leaves room for that.
std::string makeCorpus(CorpusKind kind, std::size_t bytes, unsigned seed)
{
    Maker maker(seed);
    std::string out;
    out.reserve(bytes + 65536);
    while (out.size() < bytes) {
        if (kind == CorpusKind::Mixed)
            maker.page(out);
        else if (kind == CorpusKind::Soup)
            maker.soup(out, 1000);
        else
            out += kind == CorpusKind::Comments ? "1.2.3.4<!--" : "1.2.3.4<td ";
    }
    return out;
}

} // namespace quarrix::bench
