/*
 * Writes a job's tile states as one HTML page with its style, script and images inline.
 * writeCoveragePage plans which zooms show tile images within a byte budget, then streams the
 * head, summary, legend and a section per zoom through a buffer to the caller's sink. The plan
 * must come first, since the summary quotes it. Each zoom with tiles carries its states as
 * run-length text, which the page's script decodes and paints on a canvas. State names, letters,
 * colours and the script's tables are indexed by the state's number and must change together.
 * Equal images are written once and referred to by index.
 */
#include "inspect/coverage_page.h"

#include <algorithm>
#include <map>
#include <set>
#include <utility>
#include <vector>

#include "base/byte_order.h"
#include "inspect/area_text.h"
#include "tiles/tile_image.h"

// Dark blue, light blue, grey, orange, pale yellow, near black and white:
// apart by lightness as well as by hue, so that they stay apart without
// red-green vision.
const char* const STATE_COLOURS[TILE_STATE_COUNT] = {"#00467f", "#7fc8f8", "#a0a0a0", "#e66100",
                                                     "#fff0a0", "#1a1a1a", "#ffffff"};
// Indexed by the number of the TileState. The script's NAMES repeats these texts for the tip, and
// its RANK follows the same order, so a new or moved state has to be changed there too.
const char* const STATE_NAMES[TILE_STATE_COUNT] = {
    "packed",          "stored, not packed", "absent on the server", "failed",
    "not yet fetched", "not an image",       "missing"};

namespace {

// Upper case on purpose: run lengths use digits and lower-case letters, so the script's decode
// knows a length has ended when it meets one of these. It has the same string as its default
// alphabet. "P3F" reads as three packed cells and one failed.
const char STATE_LETTERS[TILE_STATE_COUNT + 1] = "PSAFNXM";
// The letters of the failure kinds in a zoom's runs of reasons.
const char KIND_LETTERS[FAILURE_KIND_COUNT + 1] = "ABCDEFG";
// The longest side a state picture is drawn with, in pixels; a larger grid
// is drawn with one pixel for a square block of cells.
const int64_t PICTURE_SIDE_LIMIT = 1536;
// The page leaves the sink in pieces of about this size.
const size_t PIECE_BYTES = 64 * 1024;

// Works character by character in one pass, so the & of an entity it has just written is not
// escaped again. Both kinds of quote are covered, so the result fits in an attribute value as well
// as in text.
std::string htmlEscaped(const std::string& text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

// A JavaScript string literal that can stand inside a <script> element.
std::string jsString(const std::string& text) {
  static const char HEX[] = "0123456789abcdef";
  std::string out = "\"";
  for (unsigned char c : text) {
    if (c == '"' || c == '\\' || c == '<' || c == '>' || c == '&' || c < 0x20 || c == 0x7f) {
      out += "\\u00";
      out += HEX[c >> 4];
      out += HEX[c & 15];
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

// Three bytes become four digits of six bits each. The casts to uint8_t matter where char is
// signed: a byte of 0x80 or more would otherwise extend its sign into the bits of its neighbours.
std::string base64(const std::string& bytes) {
  static const char DIGITS[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 2 < bytes.size(); i += 3) {
    uint32_t v = (uint32_t(uint8_t(bytes[i])) << 16) | (uint32_t(uint8_t(bytes[i + 1])) << 8) |
                 uint32_t(uint8_t(bytes[i + 2]));
    out += DIGITS[v >> 18];
    out += DIGITS[(v >> 12) & 63];
    out += DIGITS[(v >> 6) & 63];
    out += DIGITS[v & 63];
  }
  // One or two bytes are left over. The single byte "M" (0x4d) gives v = 0x4d0000, whose top two
  // digits are 19 and 16, so the text is "TQ==". Two bytes fill three digits and need one "=".
  if (i < bytes.size()) {
    uint32_t v = uint32_t(uint8_t(bytes[i])) << 16;
    if (i + 1 < bytes.size()) v |= uint32_t(uint8_t(bytes[i + 1])) << 8;
    out += DIGITS[v >> 18];
    out += DIGITS[(v >> 12) & 63];
    out += i + 1 < bytes.size() ? DIGITS[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

// Judges the format from the first 16 bytes alone, so a large image is not copied to find its
// type. Bytes of no known format still get a type and can stand in a data: URI.
const char* mediaType(const std::string& bytes) {
  switch (tileFormat(bytes.substr(0, 16))) {
    case TileFormat::png:
      return "image/png";
    case TileFormat::jpeg:
      return "image/jpeg";
    case TileFormat::gif:
      return "image/gif";
    case TileFormat::webp:
      return "image/webp";
    case TileFormat::unknown:
      break;
  }
  return "application/octet-stream";
}

// The data: URI of an image.
std::string dataUri(const std::string& bytes) {
  return std::string("data:") + mediaType(bytes) + ";base64," + base64(bytes);
}

// The bytes the image's data: URI takes in the page.
int64_t uriBytes(const std::string& bytes) {
  // Must stay in step with dataUri: 13 is the 5 characters of "data:" and the 8 of ";base64,". A
  // PNG of 100 bytes takes 9 + 13 + 136 = 158. Computing the size spares planMosaics the encoding.
  return static_cast<int64_t>(std::string(mediaType(bytes)).size() + 13 +
                              (bytes.size() + 2) / 3 * 4);
}

// Digits come out lowest first and are reversed at the end: 100 gives 's' (28), then '2', so "2s".
// The do loop makes 0 come out as "0". The value must not be negative, since the remainder is used
// as an index.
std::string base36(int64_t value) {
  std::string digits;
  do {
    digits += "0123456789abcdefghijklmnopqrstuvwxyz"[value % 36];
    value /= 36;
  } while (value > 0);
  return std::string(digits.rbegin(), digits.rend());
}

// Two independent 64-bit hashes and the length: the same image bytes give
// the same key, and different images a different one but with a chance
// too small to matter.
using ImageKey = std::pair<std::pair<uint64_t, uint64_t>, size_t>;

// planMosaics and writeCoveragePage both tell images apart by this key, so an image that the
// budget counts once is also written once.
ImageKey imageKey(const std::string& bytes) {
  uint64_t fnv = 0xcbf29ce484222325ull, mix = 0x9e3779b97f4a7c15ull;
  for (unsigned char c : bytes) {
    fnv = (fnv ^ c) * 0x100000001b3ull;
    // The + 1 lets a zero byte change the state even when mix has come to 0.
    mix = (mix + c + 1) * 0xff51afd7ed558ccdull;
    mix ^= mix >> 29;
  }
  return {{fnv, mix}, bytes.size()};
}

// Calls put(text) for each run of the zoom's cells that share a letter,
// letterAt(cell): the letter, then the run's length in base 36 when it is
// longer than one cell.
template <typename LetterAt, typename Put>
void putRuns(const ZoomStatus& zoom, LetterAt letterAt, Put put) {
  // The cells are the entries of zoom.facts in order. States P, P, P, F lead to put("P3") and then
  // put("F"); a zoom without cells makes no call.
  const size_t n = zoom.facts.size();
  for (size_t at = 0; at < n;) {
    const char letter = letterAt(at);
    size_t end = at + 1;
    while (end < n && letterAt(end) == letter) ++end;
    std::string text(1, letter);
    if (end - at > 1) text += base36(static_cast<int64_t>(end - at));
    put(text);
    at = end;
  }
}

// The runs of the cells' states.
template <typename Put>
void putStateRuns(const ZoomStatus& zoom, Put put) {
  putRuns(
      zoom,
      [&](size_t cell) { return STATE_LETTERS[static_cast<int>(tileState(zoom.facts[cell]))]; },
      put);
}

// Collects small writes and hands them to the sink in pieces.
class PageOut {
 public:
  // Holds a reference, so the sink must outlive this object.
  explicit PageOut(const PageSink& sink) : sink_(sink) {}
  // Hands over what is left in the buffer; without this the end of the page would not reach the
  // sink.
  ~PageOut() { flush(); }
  PageOut& operator<<(const std::string& text) {
    buffer_ += text;
    // The size is checked after the whole text is added, so a piece can be longer than
    // PIECE_BYTES. The sink must not count on a fixed size.
    if (buffer_.size() >= PIECE_BYTES) flush();
    return *this;
  }
  void flush() {
    if (buffer_.empty()) return;
    sink_(buffer_);
    buffer_.clear();
  }

 private:
  const PageSink& sink_;
  std::string buffer_;
};

std::string countsText(const StatusCounts& counts) {
  std::string text;
  for (int s = 0; s < TILE_STATE_COUNT; ++s) {
    if (s > 0) text += "; ";
    text += groupedNumber(counts.byState[s]) + " " + STATE_NAMES[s];
  }
  return text;
}

// The share of the tiles that are done (packed or absent), in whole percent,
// rounded down: 100% only when all are.
std::string doneShare(const StatusCounts& counts) {
  // A grid without tiles has nothing left to do, and the division below needs a count above 0.
  if (counts.tiles == 0) return "100%";
  // With 199 of 200 tiles done the whole part gives 0 and the remainder 19900 / 200 = 99, so the
  // text is "99%".
  const int64_t done = counts.state(TileState::packed) + counts.state(TileState::absent);
  // done <= tiles, so done * 100 stays far inside int64_t for any real grid.
  return std::to_string(done / counts.tiles * 100 + done % counts.tiles * 100 / counts.tiles) +
         "%";
}

// Megabytes with one decimal, rounded down: "1.2 MB".
std::string megabytes(int64_t bytes) {
  // The unit is 2^20 bytes, unlike humanBytes, which counts in thousands. 1300000 bytes are 1 unit
  // and 251424 over, which gives 10 + 2 tenths, "1.2 MB". Splitting off the remainder before
  // multiplying by 10 keeps large amounts from overflowing.
  const int64_t tenths = bytes / (int64_t{1} << 20) * 10 + bytes % (int64_t{1} << 20) * 10 /
                                                               (int64_t{1} << 20);
  return std::to_string(tenths / 10) + "." + std::to_string(tenths % 10) + " MB";
}

// A zoom that is not drawn gets a picture of its states. tooManyTiles and overBudget also print a
// line that says why; noImage prints none, as there was no image to leave out.
enum class Mosaic { drawn, noImage, tooManyTiles, overBudget };

// Which zooms get their tile images: the zooms with fewer tiles first, while
// the distinct images they add fit the budget; the first that does not fit
// and every zoom with more tiles show their state only.
std::vector<std::vector<Mosaic>> planMosaics(const JobStatus& job, const TileLoader& loadTile,
                                             int64_t budget, int64_t* used) {
  std::vector<std::vector<Mosaic>> plan;
  std::vector<std::pair<int64_t, std::pair<size_t, size_t>>> order;
  for (size_t t = 0; t < job.types.size(); ++t) {
    // noImage is the starting value, and it stays for a zoom without tiles, which is not queued,
    // and for one whose loads all come back empty.
    plan.emplace_back(job.types[t].zooms.size(), Mosaic::noImage);
    for (size_t z = 0; z < job.types[t].zooms.size(); ++z) {
      const int64_t tiles = job.types[t].zooms[z].tiles();
      if (tiles > MOSAIC_TILE_LIMIT) plan[t][z] = Mosaic::tooManyTiles;
      if (tiles > 0 && tiles <= MOSAIC_TILE_LIMIT) order.push_back({tiles, {t, z}});
    }
  }
  // Stable, so zooms with equal tile counts keep the job's order and the same job gives the same
  // plan.
  std::stable_sort(order.begin(), order.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  // Holds the images of the zooms accepted so far. A later zoom that shows one of them again pays
  // nothing for it.
  std::set<ImageKey> kept;
  *used = 0;
  bool full = false;
  for (const auto& entry : order) {
    const TypeStatus& type = job.types[entry.second.first];
    const ZoomStatus& zoom = type.zooms[entry.second.second];
    Mosaic* mosaic = &plan[entry.second.first][entry.second.second];
    // Once one zoom has failed to fit, the rest are marked without loading a tile. With a budget
    // of 1000 and zooms that add 300, 900 and 50 in this order, only the first is drawn, though
    // the third would still fit.
    if (full) {
      *mosaic = Mosaic::overBudget;
      continue;
    }
    // Kept apart from the accepted images until the whole zoom is known to fit. A zoom that breaks
    // the budget halfway then leaves neither its keys nor its bytes behind.
    std::set<ImageKey> added;
    int64_t addedBytes = 0;
    bool any = false;
    for (int64_t cell = 0; cell < zoom.tiles() && !full; ++cell) {
      const std::string bytes = loadTile(type, zoom, cell);
      if (bytes.empty()) continue;
      any = true;
      const ImageKey key = imageKey(bytes);
      // An image counts once, whether an earlier zoom or an earlier cell of this one brought it.
      if (kept.count(key) != 0 || !added.insert(key).second) continue;
      addedBytes += uriBytes(bytes);
      // Reaching the budget exactly still fits. Being over it also ends the loop, so the remaining
      // cells are not loaded.
      full = *used + addedBytes > budget;
    }
    if (full) {
      *mosaic = Mosaic::overBudget;
    } else if (any) {
      *mosaic = Mosaic::drawn;
      *used += addedBytes;
      kept.insert(added.begin(), added.end());
    }
  }
  return plan;
}

// The script relies on some of these rules: a click toggles the class "full", which lifts the
// width limit of a picture, and pointer-events:none on the tip keeps it from taking mouse events
// away from the canvas under it.
const char* const STYLE =
    "body{font-family:sans-serif;margin:16px;color:#212121;background:#fff;"
    "overflow-wrap:anywhere}"
    "h1{font-size:20px;margin:0 0 8px}h2{font-size:17px;margin:20px 0 4px}"
    "h3{font-size:14px;margin:14px 0 4px}p{margin:4px 0;font-size:13px}"
    ".next{font-size:16px;font-weight:bold;margin:8px 0}"
    ".legend{position:sticky;top:0;z-index:1;background:#fff;padding:6px 0;"
    "border-bottom:1px solid #bdbdbd;font-size:13px}"
    ".legend span{display:inline-block;margin-right:14px;white-space:nowrap}"
    ".legend canvas{vertical-align:middle;margin-right:4px}"
    ".pic{overflow-x:auto;margin:6px 0}"
    ".pic canvas{display:block;max-width:100%;height:auto;cursor:zoom-in}"
    ".pic canvas.full{max-width:none;cursor:zoom-out}"
    "#tip{position:fixed;display:none;background:#fffde7;border:1px solid #757575;padding:2px 6px;"
    "font-size:12px;pointer-events:none;white-space:nowrap;z-index:2}";

// The page's script. The ink of a state's pattern: stored a dot, absent one
// diagonal, failed a cross, not yet fetched a bar, missing a square; packed
// and not an image none.
const char* const SCRIPT =
    "var NAMES=[\"packed\",\"stored, not packed\",\"absent on the server\",\"failed\","
    "\"not yet fetched\",\"not an image\",\"missing\"];\n"
    "var RANK=[0,2,1,5,3,6,4];\n"  // the least finished state of a block shows
    "var IMAGES=[];\n"
    "function decode(runs,n,letters){letters=letters||\"PSAFNXM\";"
    "var s=new Uint8Array(n),at=0,i=0;while(i<runs.length){"
    "var state=letters.indexOf(runs.charAt(i++)),j=i;"
    "while(j<runs.length&&letters.indexOf(runs.charAt(j))<0)j++;"
    "var k=j>i?parseInt(runs.substring(i,j),36):1;s.fill(state,at,at+k);at+=k;i=j;}return s;}\n"
    "function hex(v){return (v>>>0).toString(16);}\n"
    "function tileName(z,row,col){if(z.api==\"seznam\")return z.type+\"/\"+z.zoom+\"_\"+"
    "hex(z.bx+col*z.span)+\"000_\"+hex(z.ey-(row+1)*z.span)+\"000\";"
    "return z.type+\"/v=\"+z.type+\"&x=\"+(z.bx+col)+\"&y=\"+(z.by+row)+\"&zoom=\"+z.zoom;}\n"
    "function rgb(c){return [parseInt(c.substr(1,2),16),parseInt(c.substr(3,2),16),"
    "parseInt(c.substr(5,2),16)];}\n"
    "function mark(ctx,x,y,q,s){if(q<12||s==0)return;ctx.save();"
    "ctx.strokeStyle=ctx.fillStyle=\"rgba(0,0,0,0.5)\";ctx.lineWidth=Math.max(1.5,q/14);"
    "ctx.beginPath();if(s==1){var d=Math.max(3,Math.round(q/5));"
    "ctx.fillRect(x+Math.floor((q-d)/2),y+Math.floor((q-d)/2),d,d);}"
    "else if(s==2){ctx.moveTo(x,y+q);ctx.lineTo(x+q,y);}"
    "else if(s==3){ctx.moveTo(x,y);ctx.lineTo(x+q,y+q);ctx.moveTo(x,y+q);ctx.lineTo(x+q,y);}"
    "else if(s==4){ctx.moveTo(x,y+q/2);ctx.lineTo(x+q,y+q/2);}"
    "else if(s==6){var m=Math.round(q/4);ctx.strokeRect(x+m,y+m,q-2*m,q-2*m);}"
    "ctx.stroke();ctx.restore();}\n"
    "function paint(ctx,x,y,q,s){ctx.fillStyle=COLOURS[s];ctx.fillRect(x,y,q,q);"
    "mark(ctx,x,y,q,s);}\n"
    "function legend(){for(var s=0;s<COLOURS.length;s++){var c=document.getElementById(\"key\"+s);"
    "if(c)paint(c.getContext(\"2d\"),0,0,16,s);}"
    // A link to a zoom leaves its heading below the legend, not under it.
    "var l=document.querySelector(\".legend\");function below(){"
    "document.documentElement.style.scrollPaddingTop=(l.offsetHeight+4)+\"px\";}"
    "below();addEventListener(\"resize\",below);}\n"
    "function tip(el,z){var t=document.getElementById(\"tip\");"
    "el.addEventListener(\"mousemove\",function(e){var r=el.getBoundingClientRect();"
    "var x=(e.clientX-r.left)*el.width/r.width,y=(e.clientY-r.top)*el.height/r.height;"
    "var row=Math.floor(y/z.px)*z.block,col=Math.floor(x/z.px)*z.block;"
    "if(x<0||y<0||row>=z.rows||col>=z.cols){t.style.display=\"none\";return;}"
    "var s=z.states[row*z.cols+col],text=tileName(z,row,col)+\": \"+NAMES[s];"
    "if(s==3&&z.why&&z.why[row*z.cols+col]>0)text+=\" (\"+WHY[z.why[row*z.cols+col]]+\")\";"
    "if(z.block>1)text+=\" (one pixel: \"+z.block+\" x \"+z.block+\" tiles from here)\";"
    "t.textContent=text;el.title=text;t.style.display=\"block\";"
    "t.style.left=Math.max(0,Math.min(e.clientX+12,innerWidth-t.offsetWidth-4))+\"px\";"
    "t.style.top=(e.clientY+12)+\"px\";});"
    "el.addEventListener(\"mouseleave\",function(){t.style.display=\"none\";});"
    "el.addEventListener(\"click\",function(){el.classList.toggle(\"full\");});}\n"
    "function images(list){for(var i=0;i<list.length;i++)IMAGES.push(list[i]);}\n"
    "function tiles(z,list){z.tiles=(z.tiles||[]).concat(list);}\n"
    "function mosaic(z,ctx){var px=z.px,seen={},wait=1;"
    "function draw(){for(var r=0;r<z.rows;r++)for(var c=0;c<z.cols;c++){var i=r*z.cols+c,"
    "s=z.states[i],k=z.tiles[i],x=c*px,y=r*px;if(k>=0&&seen[k].ok){ctx.drawImage(seen[k],x,y,px,px)"
    ";"
    "if(s!=0){var w=Math.max(2,Math.floor(px/10));ctx.lineWidth=w;ctx.strokeStyle=COLOURS[s];"
    "ctx.strokeRect(x+w/2,y+w/2,px-w,px-w);ctx.lineWidth=1;ctx.strokeStyle=\"#000\";"
    "ctx.strokeRect(x+w+0.5,y+w+0.5,px-2*w-1,px-2*w-1);}}else paint(ctx,x,y,px,s);}"
    "ctx.canvas.setAttribute(\"data-drawn\",\"1\");}"
    "function done(){if(--wait==0)draw();}"
    "for(var i=0;i<z.tiles.length;i++){var k=z.tiles[i];if(k<0||seen[k])continue;"
    "var img=new Image();seen[k]=img;wait++;img.onload=function(){this.ok=true;done();};"
    "img.onerror=done;img.src=IMAGES[k];}done();}\n"
    "function zone(z){z.states=decode(z.runs,z.cols*z.rows);"
    "if(z.reasons)z.why=decode(z.reasons,z.cols*z.rows,KIND_LETTERS);"
    "var canvas=document.getElementById(z.id),ctx=canvas.getContext(\"2d\"),px=z.px,b=z.block;"
    "tip(canvas,z);ctx.imageSmoothingEnabled=!z.sharp;if(z.tiles)return mosaic(z,ctx);"
    "if(b==1){var q=px>=4?px-1:px;for(var r=0;r<z.rows;r++)for(var c=0;c<z.cols;c++)"
    "paint(ctx,c*px,r*px,q,z.states[r*z.cols+c]);}"
    "else{var w=canvas.width,h=canvas.height,best=new Int8Array(w*h).fill(-1);"
    "for(var r=0;r<z.rows;r++){var line=Math.floor(r/b)*w;for(var c=0;c<z.cols;c++){"
    "var p=line+Math.floor(c/b),s=z.states[r*z.cols+c];"
    "if(best[p]<0||RANK[s]>RANK[best[p]])best[p]=s;}}"
    "var img=ctx.createImageData(w,h),cs=COLOURS.map(rgb);for(var p=0;p<w*h;p++){"
    "if(best[p]<0)continue;var k=cs[best[p]];img.data[4*p]=k[0];img.data[4*p+1]=k[1];"
    "img.data[4*p+2]=k[2];img.data[4*p+3]=255;}ctx.putImageData(img,0,0);}"
    "canvas.setAttribute(\"data-drawn\",\"1\");}\n";

}  // namespace

// The side of a cell in a state picture, from 1 to 32 pixels, aiming at 768 for the whole side. 10
// cells would give 76 and are cut to 32, 100 give 7, and 1000 give 0 and are raised to 1. The
// inner max keeps 0 cells from dividing by zero.
int32_t coverageCellPixels(int64_t cells) {
  return static_cast<int32_t>(
      std::max<int64_t>(1, std::min<int64_t>(32, 768 / std::max<int64_t>(cells, 1))));
}

// The same scheme for tile images, with 1024 pixels for the side and 4 to 256 for a tile: 3 cells
// give 256, 10 give 102 and 500 give 4.
int32_t mosaicTilePixels(int64_t cells) {
  return static_cast<int32_t>(
      std::max<int64_t>(4, std::min<int64_t>(256, 1024 / std::max<int64_t>(cells, 1))));
}

// Gives the same run text that the page embeds for the zoom.
std::string stateRuns(const ZoomStatus& zoom) {
  std::string runs;
  putStateRuns(zoom, [&](const std::string& run) { runs += run; });
  return runs;
}

namespace {

// What more than half of the failed tiles share: a kind of failure, or
// stored bytes that are no image; empty when nothing does.
std::string mainReason(const StatusCounts& counts) {
  FailureKind kind = FailureKind::none;
  if (mainFailureKind(counts, &kind)) return failureKindName(kind);
  const int64_t notImage = counts.state(TileState::notImage);
  // Doubling avoids a rounded half. With 2 such tiles and 1 failed, 4 > 3 holds; with 1 and 1, 2 >
  // 2 does not and no reason is named. With no failures at all, 0 > 0 is false too.
  if (notImage * 2 > counts.state(TileState::failed) + notImage) return "not an image";
  return "";
}

}  // namespace

// Names one step, and the first case that applies wins: failures, then tiles not yet fetched, then
// missing ones, then packing. Packing is therefore advised only when nothing is left to download.
std::string nextStepText(const StatusCounts& counts) {
  // A tile stored as no image failed too: the next download fetches it again.
  const int64_t failed = counts.state(TileState::failed) + counts.state(TileState::notImage);
  const int64_t untried = counts.state(TileState::notTried);
  const int64_t missing = counts.state(TileState::missing);
  const int64_t stored = counts.state(TileState::stored);
  if (failed > 0) {
    std::string text = "Run tessera -d: " + groupedNumber(failed) +
                       (failed == 1 ? " tile failed" : " tiles failed");
    // A single failed tile has its reason after a colon; for several it follows "mostly", since
    // the reason need only hold for more than half of them.
    const std::string reason = mainReason(counts);
    if (!reason.empty()) text += (failed == 1 ? ": " : ", mostly ") + reason;
    if (untried > 0) text += ", " + groupedNumber(untried) + " not yet fetched";
    if (missing > 0) text += ", " + groupedNumber(missing) + " missing";
    // The download passes over a stored file: one that is no image stays
    // until it is deleted.
    const int64_t notImage = counts.state(TileState::notImage);
    if (notImage == 1)
      text += ". Delete the 1 stored tile that is not an image first (point at its black cell "
              "for its name): tessera -d does not fetch a stored tile again";
    else if (notImage > 1)
      text += ". Delete the " + groupedNumber(notImage) +
              " stored tiles that are not images first (point at their black cells for their "
              "names): tessera -d does not fetch a stored tile again";
    // Each way through the branch leaves the text without its full stop, which is added here once.
    return text + ".";
  }
  if (untried > 0)
    return "Run tessera -d to fetch " + groupedNumber(untried) +
           (untried == 1 ? " tile" : " tiles") + " not yet fetched" +
           (missing > 0 ? " and " + groupedNumber(missing) + " missing." : ".");
  if (missing > 0)
    return "Run tessera -d to fetch the " + groupedNumber(missing) +
           (missing == 1 ? " missing tile again." : " missing tiles again.");
  if (stored > 0)
    return "Run tessera -p to pack " + groupedNumber(stored) +
           (stored == 1 ? " stored tile." : " stored tiles.");
  return "Nothing to do: every tile is packed or absent on the server.";
}

void writeCoveragePage(const JobStatus& job, const TileLoader& loadTile,
                       const PageSettings& settings, const PageSink& sink) {
  // Declared before the function's other locals, so it is destroyed after them, and the last flush
  // happens on return.
  PageOut out(sink);
  const StatusCounts all = jobCounts(job);
  const char* api = job.api == TileApi::seznam ? "seznam" : "google";
  int64_t imageBytes = 0;
  // Loads tiles once to measure them; the zooms that are drawn load theirs again while they are
  // written. The loader should give the same bytes both times, or the page will differ from the
  // size stated in its summary. A negative budget counts as 0.
  const std::vector<std::vector<Mosaic>> plan =
      planMosaics(job, loadTile, std::max<int64_t>(settings.imageBytes, 0), &imageBytes);

  out << "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n";
  if (settings.refreshSeconds > 0)
    out << "<meta http-equiv=\"refresh\" content=\"" + std::to_string(settings.refreshSeconds) +
               "\">\n";
  out << "<meta name=\"viewport\" content=\"width=device-width\">\n"
         "<title>Tessera job status</title>\n<style>" +
             std::string(STYLE) + "</style>\n<script>\nvar COLOURS=[";
  // The script takes its colours, and below them the failure names and letters, from the C++
  // tables. WHY and KIND_LETTERS share the index of the failure kind, which is how the tip gets
  // from a decoded letter to a name.
  for (int s = 0; s < TILE_STATE_COUNT; ++s)
    out << std::string(s > 0 ? "," : "") + "\"" + STATE_COLOURS[s] + "\"";
  out << "];\nvar WHY=[";
  for (int k = 0; k < FAILURE_KIND_COUNT; ++k)
    out << std::string(k > 0 ? "," : "") + jsString(failureKindName(static_cast<FailureKind>(k)));
  out << "],KIND_LETTERS=\"" + std::string(KIND_LETTERS) + "\";\n" + std::string(SCRIPT) +
             "</script>\n</head>\n<body>\n<h1>Tessera job status</h1>\n";

  // The summary.
  out << "<p class=\"next\" id=\"next\">" + htmlEscaped(nextStepText(all)) + "</p>\n";
  std::string zooms, types;
  // front() needs at least one type, so a job without types lists no zoom numbers.
  if (!job.types.empty())
    for (const ZoomStatus& zoom : job.types.front().zooms) zooms += " " + std::to_string(zoom.zoom);
  for (const TypeStatus& type : job.types)
    types += (types.empty() ? "" : ", ") + htmlEscaped(type.type) + " " +
             doneShare(typeCounts(type));
  out << "<p id=\"job\">Job: " + std::string(api) + ", " + std::to_string(job.types.size()) +
             (job.types.size() == 1 ? " map type" : " map types") + ", zooms" + zooms + ", " +
             groupedNumber(all.tiles) + " tiles. Done (packed or absent on the server): " +
             doneShare(all) + (job.types.empty() ? "" : " (" + types + ")") + ".</p>\n";
  out << "<p id=\"counts\">Tiles: " + countsText(all) + ".</p>\n";
  std::string failing;
  int zoneNumber = 0;
  for (const TypeStatus& type : job.types) {
    for (const ZoomStatus& zoom : type.zooms) {
      // Counted before the continue below, so zooms without failures take a number as well. The
      // sections further down count in the same way, which makes each link here meet the heading
      // with the same id.
      ++zoneNumber;
      const StatusCounts counts = zoomCounts(zoom);
      // Stored bytes that are no image count as failed, as in nextStepText.
      const int64_t failed = counts.state(TileState::failed) + counts.state(TileState::notImage);
      if (failed == 0) continue;
      const std::string reason = mainReason(counts);
      const std::string why =
          reason.empty() ? "" : (failed == 1 ? " (" : " (mostly ") + reason + ")";
      failing += std::string(failing.empty() ? "" : ", ") + "<a href=\"#z" +
                 std::to_string(zoneNumber) + "\">" + htmlEscaped(type.type) + " zoom " +
                 std::to_string(zoom.zoom) + ": " + groupedNumber(failed) + " failed" + why +
                 "</a>";
    }
  }
  if (!failing.empty()) out << "<p id=\"failing\">Failures: " + failing + ".</p>\n";
  // Looks for overBudget alone: the hint about --image-limit would be no help to a zoom held back
  // by its tile count.
  bool anyOver = false;
  for (const auto& zoomsOfType : plan)
    for (Mosaic m : zoomsOfType) anyOver = anyOver || m == Mosaic::overBudget;
  const std::string budget = megabytes(std::max<int64_t>(settings.imageBytes, 0));
  out << "<p id=\"images\">Tile images: " + megabytes(imageBytes) + " in this page, at most " +
             budget + (anyOver ? "; the zooms with the most tiles show their state only "
                                 "(tessera-inspect --image-limit raises the limit)"
                               : "") +
             ".</p>\n";
  out << "<p id=\"written\">Written " + htmlEscaped(settings.writtenAt) + " by tessera-inspect " +
             htmlEscaped(settings.version) + " from the job folder " +
             htmlEscaped(settings.folder) + "." +
             (settings.refreshSeconds > 0 ? " This page reloads itself every " +
                                                std::to_string(settings.refreshSeconds) +
                                                " seconds."
                                          : std::string()) +
             " Point at a cell to see its tile; click a picture to see it at full size.</p>\n";

  // The legend, in view while scrolling.
  out << "<div class=\"legend\">";
  // The ids key0, key1 and so on are the ones the script's legend() looks up to paint each sample.
  for (int s = 0; s < TILE_STATE_COUNT; ++s)
    out << "<span><canvas id=\"key" + std::to_string(s) +
               "\" width=\"16\" height=\"16\"></canvas>" + STATE_NAMES[s] + " " +
               groupedNumber(all.byState[s]) + "</span>";
  // The call stands after the canvases because getElementById finds only elements that are already
  // parsed.
  out << "</div>\n<script>legend();</script>\n<div id=\"tip\"></div>\n";

  // Maps an image to its position in the script's IMAGES array. It lives across all types and
  // zooms, so an image from an earlier section is referred to and not written again.
  std::map<ImageKey, int64_t> emitted;
  // Starts over so that the headings repeat the numbers used by the failure links.
  zoneNumber = 0;
  for (size_t t = 0; t < job.types.size(); ++t) {
    const TypeStatus& type = job.types[t];
    out << "<h2>Type " + htmlEscaped(type.type) + "</h2>\n";
    for (size_t zi = 0; zi < type.zooms.size(); ++zi) {
      const ZoomStatus& zoom = type.zooms[zi];
      const std::string number = std::to_string(++zoneNumber);
      // A negative grid size is taken as 0, so the heading shows no negative numbers.
      const int64_t columns = std::max(zoom.grid.columns, 0);
      const int64_t rows = std::max(zoom.grid.rows, 0);
      const StatusCounts counts = zoomCounts(zoom);
      out << "<h3 id=\"z" + number + "\">" + htmlEscaped(type.type) + ", zoom " +
                 std::to_string(zoom.zoom) + ": " + groupedNumber(columns) + " x " +
                 groupedNumber(rows) + " tiles, " + doneShare(counts) + " done</h3>\n<p>" +
                 countsText(counts) + ".</p>\n";
      // An empty grid keeps its heading, which keeps the numbering whole, but gets no canvas and
      // no script.
      if (zoom.tiles() == 0) continue;
      const Mosaic mosaic = plan[t][zi];
      if (mosaic == Mosaic::overBudget)
        out << "<p>State only: the tile images would pass the page's " + budget + ".</p>\n";
      if (mosaic == Mosaic::tooManyTiles)
        out << "<p>State only: more than " + groupedNumber(MOSAIC_TILE_LIMIT) + " tiles.</p>\n";
      const int64_t side = std::max(columns, rows);
      int64_t block = 1, px = 0;
      if (mosaic == Mosaic::drawn) {
        px = mosaicTilePixels(side);
      } else {
        // Rounded up so that the picture stays within the limit. A side of 4000 gives (4000 +
        // 1535) / 1536 = 3, so each pixel stands for 3 x 3 cells and the side is 1334 pixels. The
        // script gives such a pixel the least finished state of its block.
        block = side > PICTURE_SIDE_LIMIT ? (side + PICTURE_SIDE_LIMIT - 1) / PICTURE_SIDE_LIMIT : 1;
        px = block > 1 ? 1 : coverageCellPixels(side);
      }
      const std::string id = "c" + number, var = "z" + number;
      // Also rounded up, so a partial block at the right or bottom edge has its pixel: 10 columns
      // in blocks of 3 need 4. The script finds its pixels by the same division and would miss
      // them if the sizes disagreed.
      out << "<div class=\"pic\"><canvas id=\"" + id + "\" width=\"" +
                 std::to_string((columns + block - 1) / block * px) + "\" height=\"" +
                 std::to_string((rows + block - 1) / block * px) + "\"></canvas></div>\n";
      // Everything the script knows of the zoom. It is a global variable because later script
      // elements add the images to it and then draw it. The tip rebuilds tile names from span, bx,
      // by and ey: for seznam the rows count down from ey in steps of span, for google they count
      // up from by.
      out << "<script>var " + var + "={id:\"" + id + "\",api:\"" + api +
                 "\",type:" + jsString(type.type) + ",zoom:" + std::to_string(zoom.zoom) +
                 ",cols:" + std::to_string(columns) + ",rows:" + std::to_string(rows) +
                 ",span:" + std::to_string(zoom.grid.span) +
                 ",bx:" + std::to_string(zoom.rect.begin_x) +
                 ",by:" + std::to_string(zoom.rect.begin_y) +
                 ",ey:" + std::to_string(zoom.rect.end_y) + ",block:" + std::to_string(block) +
                 ",px:" + std::to_string(px) + ",runs:\"";
      // Each run goes straight to the page buffer, so the text for a large grid is not built up in
      // memory first. Runs hold only letters and digits and need no escaping inside the quotes.
      putStateRuns(zoom, [&](const std::string& run) { out << run; });
      out << "\"";
      // The reason of each failed tile, for the tip: runs over all cells,
      // the others none.
      if (counts.state(TileState::failed) > 0 && zoom.failures.size() == zoom.facts.size()) {
        out << ",reasons:\"";
        // Cells in any other state are given the letter for none, even if a failure is recorded
        // for them. That joins them into long runs and keeps the positions equal to those of the
        // states.
        putRuns(
            zoom,
            [&](size_t cell) {
              return KIND_LETTERS[static_cast<int>(tileState(zoom.facts[cell]) == TileState::failed
                                                       ? zoom.failures[cell]
                                                       : FailureKind::none)];
            },
            [&](const std::string& run) { out << run; });
        out << "\"";
      }
      // Closing the element here lets the browser run it, so the variable exists when the parts
      // below add to it.
      out << "};</script>\n";
      bool sharp = false;
      if (mosaic == Mosaic::drawn) {
        // Tiles smaller than their place keep their own pixels sharp.
        bool anyImage = false, allNarrow = true;
        std::string newImages, indices;
        // Writes what has gathered as a script element of its own, so that a zoom with many images
        // does not become one huge string. Parts must go out in order, since images() and tiles()
        // append and the indices count on the positions.
        auto flushPart = [&]() {
          out << "<script>images([" + newImages + "]);tiles(" + var + ",[" + indices +
                     "]);</script>\n";
          newImages.clear();
          indices.clear();
        };
        for (int64_t cell = 0; cell < zoom.tiles(); ++cell) {
          const std::string bytes = loadTile(type, zoom, cell);
          // flushPart empties the list, so each part starts without a comma.
          if (!indices.empty()) indices += ",";
          if (bytes.empty()) {
            // Marks a cell without an image; the script paints its state colour there.
            indices += "-1";
          } else {
            anyImage = true;
            // A PNG holds its width as a big-endian number at byte 16, and the length test before
            // the read keeps it inside the data. In a grid 5 cells wide a tile has 1024 / 5 = 204
            // pixels: one of 64 is enlarged and may stay sharp, one of 256 is shrunk and turns
            // sharpness off for the zoom.
            allNarrow = allNarrow && tileFormat(bytes.substr(0, 16)) == TileFormat::png &&
                        bytes.size() >= 24 && bigEndian32(bytes.data() + 16) < uint32_t(px);
            const ImageKey key = imageKey(bytes);
            auto found = emitted.find(key);
            if (found == emitted.end()) {
              // The size is taken before the insertion, so the first image gets 0, the next 1, in
              // the order in which images() appends them.
              found = emitted.emplace(key, static_cast<int64_t>(emitted.size())).first;
              newImages += std::string(newImages.empty() ? "" : ",\n") + "\"" + dataUri(bytes) +
                           "\"";
            }
            indices += std::to_string(found->second);
          }
          // Both lists count, so a zoom that mostly repeats known images is split up as well.
          if (newImages.size() + indices.size() >= PIECE_BYTES) flushPart();
        }
        // Writes the last part. If the loop has just flushed, the lists are empty and the calls
        // add nothing.
        flushPart();
        // allNarrow starts as true, so anyImage is needed to keep a zoom without images from
        // counting as sharp.
        sharp = anyImage && allNarrow;
      }
      // Comes after the runs and all image parts, because zone() draws from what the variable
      // holds at that moment: it takes the image path only if tiles were added, and it reads sharp
      // to switch smoothing off.
      out << "<script>" + var + ".sharp=" + (sharp ? "true" : "false") + ";zone(" + var +
                 ");</script>\n";
    }
  }
  out << "</body>\n</html>\n";
}

// Joins the pieces into one string, so the whole page with its images is held in memory;
// writeCoveragePage with a sink of its own avoids that.
std::string coveragePage(const JobStatus& job, const TileLoader& loadTile,
                         const PageSettings& settings) {
  std::string page;
  writeCoveragePage(job, loadTile, settings, [&](const std::string& piece) { page += piece; });
  return page;
}
