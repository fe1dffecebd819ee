#pragma once
// Pages that cost a web view far more to lay out than their size suggests,
// made on demand rather than kept as files: each is a few bytes repeated.
// The web view tests load them at their bounds, and bench/ui measures what
// the refused ones would have cost and what the shown ones do cost.

#include <cstddef>
#include <string>

namespace heavy_pages {

inline std::string repeated(const std::string& piece, size_t times) {
    std::string text;
    text.reserve(piece.size() * times);
    for (size_t i = 0; i < times; ++i) text += piece;
    return text;
}

// Tables each in the one cell of the one before, as a page of ruled boxes might nest them.
inline std::string nestedTables(size_t depth) { return repeated("<table><tr><td>", depth) + "x"; }

// Blocks floated one beside the other, as a gallery of thumbnails is laid out.
inline std::string floatedBlocks(size_t count) {
    return repeated("<div style=\"float: left; width: 40px\">tile</div>\n", count);
}

// One word of `bytes` letters, in a paragraph or keeping its lines in <pre>.
inline std::string oneWord(size_t bytes) { return "<p>" + std::string(bytes, 'w') + "</p>"; }
inline std::string preformatted(size_t bytes) { return "<pre>" + std::string(bytes, 'w') + "</pre>"; }

// `count` style rules of their own class and a few paragraphs they are tried on.
inline std::string styleRules(size_t count) {
    std::string page = "<style>\n";
    page.reserve(count * 64);
    for (size_t i = 0; i < count; ++i)
        page += ".rule" + std::to_string(i) + " div > p span { color: #123456; margin: 1px }\n";
    return page + "</style>" + repeated("<div><p><span>styled</span> text</p></div>\n", 100);
}

// A page written as character references: ampersands (one long word once
// read) or ideographs (each a part of its own once read).
inline std::string ampersands(size_t count) { return "<p>" + repeated("&amp;", count) + "</p>"; }
inline std::string ideographs(size_t count) { return "<p>" + repeated("&#x4E00;", count) + "</p>"; }

// Tables whose grids hold far more cells than the page has bytes: one cell
// spanning `columns` columns; one row of `columns` cells over `rows` rows of
// one (every row is filled out to the widest), as tags or styled as a table;
// `rows` rows each with a cell spanning down past the last (each pushes the
// cells of the rows below it one column to the right).
inline std::string spannedCell(size_t columns) {
    return "<table><tr><td colspan=" + std::to_string(columns) + ">x</td></tr></table>";
}
inline std::string wideOverNarrow(size_t columns, size_t rows) {
    return "<table><tr>" + repeated("<td></td>", columns) + "</tr>" + repeated("<tr><td></td></tr>", rows) + "</table>";
}
inline std::string styledWideOverNarrow(size_t columns, size_t rows) {
    return "<style>b { display: table-cell } i { display: table-row }</style><div style=\"display: table\"><i>" +
           repeated("<b></b>", columns) + "</i>" + repeated("<i><b></b></i>", rows) + "</div>";
}
inline std::string rowSpans(size_t rows) {
    return "<table>" + repeated("<tr><td rowspan=" + std::to_string(rows + 1) + "></td></tr>", rows) + "</table>";
}
// Tables whose grids count `cells` cells together: as many rows spanning
// down as fit (each row counted as pushed by every span of its table, at
// least the grid the engine makes), and a table of one row beside them for the rest.
inline std::string rowSpannedCells(size_t cells) {
    size_t rows = 0;
    while ((rows + 1) * (rows + 2) <= cells) ++rows;
    const size_t rest = cells - rows * (rows + 1);
    return rowSpans(rows) + (rest ? "<table><tr>" + repeated("<td></td>", rest) + "</tr></table>" : "");
}

// `count` parts: words and the spaces between them.
inline std::string words(size_t count) {
    std::string text;
    text.reserve(count);
    for (size_t i = 0; i < count; ++i) text += i % 2 ? ' ' : 'w';
    return text;
}

// `count` empty elements side by side.
inline std::string elements(size_t count) { return repeated("<b></b>", count); }

// `words` parts inside tables nested `depth` deep, or inside inline blocks
// nested `depth` deep: boxes that take their width from what they hold.
inline std::string wordsInTables(size_t depth, size_t count) { return nestedTables(depth) + words(count); }
inline std::string wordsInInlineBlocks(size_t depth, size_t count) {
    return repeated("<div style=\"display: inline-block\">", depth) + words(count);
}

// `rules` style rules, each matching, tried on `count` elements.
inline std::string rulesOverElements(size_t rules, size_t count) {
    std::string page = "<style>\n";
    for (size_t i = 0; i < rules; ++i) page += "div b.c" + std::to_string(i % 50) + " { color: #123456 }\n";
    return page + "</style><div>" + repeated("<b class=c7></b>", count) + "</div>";
}

// An ordinary article: headings, paragraphs of words, a list and a small table.
inline std::string article(size_t paragraphs) {
    std::string page = "<html><head><style>body { font-family: sans-serif } h2 { color: #246 }"
                       " td { border: 1px solid #999 }</style></head><body><h1>Walkie news</h1>\n";
    for (size_t i = 0; i < paragraphs; ++i) {
        page += "<h2>Part " + std::to_string(i) + "</h2>\n<p>" +
                repeated("Two friends talk over the garden fence with a walkie-talkie. ", 4) +
                "</p>\n<ul><li>press</li><li>talk</li><li>release</li></ul>\n"
                "<table><tr><td>one</td><td>two</td></tr><tr><td>three</td><td>four</td></tr></table>\n";
    }
    return page + "</body></html>";
}

// A help page of headings: `sections` sections of three levels of headings, each over a short paragraph.
inline std::string helpPage(size_t sections) {
    std::string page = "<html><head><title>Help</title></head><body><h1>How to use the walkie-talkie</h1>\n";
    for (size_t i = 0; i < sections; ++i) {
        const std::string n = std::to_string(i + 1);
        page += "<h2>" + n + ". Talking</h2>\n<p>Hold the big button and speak.</p>\n<h3>" + n +
                ".1 Channels</h3>\n<p>Turn the dial to choose who hears you.</p>\n<h4>" + n +
                ".1.1 Friends</h4>\n<p>Friends nearby show up on their own.</p>\n";
    }
    return page + "</body></html>";
}

// A form of `fields` labelled fields (text, choices, a box of text) and its buttons.
inline std::string form(size_t fields) {
    std::string page = "<html><body><h1>Send us a note</h1><form action=/send method=post>\n";
    for (size_t i = 0; i < fields; ++i) {
        const std::string n = std::to_string(i);
        switch (i % 4) {
        case 0: page += "<p><label for=f" + n + ">Name " + n + "</label> <input id=f" + n + " name=f" + n + " size=20></p>\n"; break;
        case 1: page += "<p><label><input type=checkbox name=c" + n + "> Tell me about news</label></p>\n"; break;
        case 2:
            page += "<p><label>Colour <select name=s" + n +
                    "><option>red</option><option>green</option><option>blue</option></select></label></p>\n";
            break;
        default: page += "<p><textarea name=t" + n + " rows=3 cols=30>Hello</textarea></p>\n"; break;
        }
    }
    return page + "<p><input type=submit value=Send> <input type=reset value=Clear></p></form></body></html>";
}

// A table of `rows` rows of four cells, with a header row.
inline std::string tableOfRows(size_t rows) {
    std::string page = "<html><head><style>td, th { border: 1px solid #ccc; padding: 2px }</style></head><body>"
                       "<table><tr><th>Number</th><th>Name</th><th>Channel</th><th>Heard</th></tr>\n";
    for (size_t i = 0; i < rows; ++i)
        page += "<tr><td>" + std::to_string(i) + "</td><td>Friend " + std::to_string(i) +
                "</td><td>boy</td><td>yes</td></tr>\n";
    return page + "</table></body></html>";
}

} // namespace heavy_pages
