#pragma once
// A saved HTML page that runs nothing and fetches nothing when it is opened.

#include <QString>

#include <functional>

namespace mapi {

// The Content-Security-Policy a saved page carries: no scripts, no frames, no fetches but the
// pictures saved beside it (and data: pictures), inline styles only, no form sends.
QString SavedPagePolicy();

// The file name (as the page names it) of the picture a content id stands for, saved beside the
// page; empty when the id names no picture.
using PictureFor = std::function<QString(const QString& contentId)>;

// html with what a browser would run or fetch on opening taken out: script elements, frames,
// objects, embeds, links and base elements, refreshes, charsets and other meta commands, on*
// attributes, script URLs, pictures and sources but data: pictures and those a "cid:" reference
// names (pictureFor says which file; a reference to anything else is taken out), styles that
// fetch anything but such pictures, controls but tab and line ends; links kept only to the web, to mail, within the page or
// to a picture it shows. Then <meta charset="utf-8"> and the policy above come first in the head.
// Text, layout and links to follow are kept. The result is written anew from its tags, so no two
// pieces left apart join into markup. Text elements are written as text (a title's or text
// area's "<" escaped, an xmp as preformatted text), noembed and noframes go with what they hold.
// bodyStart (markup of the program's own, written as it is) opens the page's body: right after
// the body tag a browser meets (none in a comment, script, style or text element), else first
// after the policy.
QString InertHtml(const QString& html, const PictureFor& pictureFor, const QString& bodyStart = QString());

}  // namespace mapi
