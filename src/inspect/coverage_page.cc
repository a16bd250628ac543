#include "inspect/coverage_page.h"

#include <algorithm>
#include <map>
#include <vector>

#include "base/byte_order.h"
#include "inspect/job_status_text.h"
#include "tiles/tile_image.h"

const char* const STATE_COLOURS[TILE_STATE_COUNT] = {"#2e7d32", "#64b5f6", "#9e9e9e", "#d32f2f",
                                                     "#ffecb3"};

namespace {

const char* const STATE_NAMES[TILE_STATE_COUNT] = {
    "packed", "stored, not packed", "absent on the server", "failed", "not yet fetched"};
const char STATE_LETTERS[TILE_STATE_COUNT + 1] = "PSAFN";
// The longest side a coverage picture is drawn with, in pixels; a larger
// grid is drawn with one pixel for a square block of cells.
const int64_t PICTURE_SIDE_LIMIT = 1536;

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

std::string base36(int64_t value) {
  std::string digits;
  do {
    digits += "0123456789abcdefghijklmnopqrstuvwxyz"[value % 36];
    value /= 36;
  } while (value > 0);
  return std::string(digits.rbegin(), digits.rend());
}

std::string countsLine(const StatusCounts& counts) {
  std::string text;
  for (int s = 0; s < TILE_STATE_COUNT; ++s) {
    if (s > 0) text += ", ";
    text += std::to_string(counts.byState[s]) + " " + STATE_NAMES[s];
  }
  return text;
}

const char* const STYLE =
    "body{font-family:sans-serif;margin:16px;color:#212121;background:#fff}"
    "h1{font-size:20px;margin:0 0 8px}h2{font-size:17px;margin:20px 0 4px}"
    "h3{font-size:14px;margin:14px 0 4px}p{margin:4px 0;font-size:13px}"
    ".legend span.swatch{display:inline-block;width:12px;height:12px;margin:0 4px 0 12px;"
    "vertical-align:middle;border:1px solid #757575}"
    "canvas{display:block;margin:6px 0;cursor:crosshair}"
    ".mosaic{display:grid;margin:6px 0;line-height:0}"
    ".mosaic img,.mosaic div{display:block}"
    "#tip{position:fixed;display:none;background:#fffde7;border:1px solid #757575;padding:2px 6px;"
    "font-size:12px;pointer-events:none;white-space:nowrap}";

const char* const SCRIPT =
    "var COLOURS=[\"#2e7d32\",\"#64b5f6\",\"#9e9e9e\",\"#d32f2f\",\"#ffecb3\"];\n"
    "var NAMES=[\"packed\",\"stored, not packed\",\"absent on the server\",\"failed\","
    "\"not yet fetched\"];\n"
    "var RANK=[0,2,1,4,3];\n"  // the least finished state of a block shows
    "function decode(runs,n){var s=new Uint8Array(n),at=0,i=0;while(i<runs.length){"
    "var state=\"PSAFN\".indexOf(runs.charAt(i++)),j=i;"
    "while(j<runs.length&&\"PSAFN\".indexOf(runs.charAt(j))<0)j++;"
    "var k=j>i?parseInt(runs.substring(i,j),36):1;s.fill(state,at,at+k);at+=k;i=j;}return s;}\n"
    "function hex(v){return (v>>>0).toString(16);}\n"
    "function tileName(z,row,col){if(z.api==\"seznam\")return z.type+\"/\"+z.zoom+\"_\"+"
    "hex(z.bx+col*z.span)+\"000_\"+hex(z.ey-(row+1)*z.span)+\"000\";"
    "return z.type+\"/v=\"+z.type+\"&x=\"+(z.bx+col)+\"&y=\"+(z.by+row)+\"&zoom=\"+z.zoom;}\n"
    "function rgb(c){return [parseInt(c.substr(1,2),16),parseInt(c.substr(3,2),16),"
    "parseInt(c.substr(5,2),16)];}\n"
    "function tip(el,z,cellOf){var t=document.getElementById(\"tip\");"
    "el.addEventListener(\"mousemove\",function(e){var r=el.getBoundingClientRect();"
    "var cell=cellOf(e.clientX-r.left,e.clientY-r.top);if(!cell){t.style.display=\"none\";"
    "return;}var text=tileName(z,cell[0],cell[1])+\": \"+NAMES[z.states[cell[0]*z.cols+cell[1]]];"
    "if(z.block>1)text+=\" (one pixel: \"+z.block+\" x \"+z.block+\" tiles from here)\";"
    "t.textContent=text;el.title=text;t.style.left=(e.clientX+12)+\"px\";"
    "t.style.top=(e.clientY+12)+\"px\";t.style.display=\"block\";});"
    "el.addEventListener(\"mouseleave\",function(){t.style.display=\"none\";});}\n"
    "function zone(z){z.states=decode(z.runs,z.cols*z.rows);"
    "var canvas=document.getElementById(z.id),ctx=canvas.getContext(\"2d\"),px=z.px,b=z.block;"
    "if(b==1&&px>1){var inner=px>=4?px-1:px;for(var r=0;r<z.rows;r++)for(var c=0;c<z.cols;c++){"
    "ctx.fillStyle=COLOURS[z.states[r*z.cols+c]];ctx.fillRect(c*px,r*px,inner,inner);}}"
    "else{var w=canvas.width,h=canvas.height,best=new Int8Array(w*h).fill(-1);"
    "for(var r=0;r<z.rows;r++){var line=Math.floor(r/b)*w;for(var c=0;c<z.cols;c++){"
    "var p=line+Math.floor(c/b),s=z.states[r*z.cols+c];"
    "if(best[p]<0||RANK[s]>RANK[best[p]])best[p]=s;}}"
    "var img=ctx.createImageData(w,h),cs=COLOURS.map(rgb);for(var p=0;p<w*h;p++){"
    "if(best[p]<0)continue;var k=cs[best[p]];img.data[4*p]=k[0];img.data[4*p+1]=k[1];"
    "img.data[4*p+2]=k[2];img.data[4*p+3]=255;}ctx.putImageData(img,0,0);}"
    "tip(canvas,z,function(x,y){var row=Math.floor(y/px)*b,col=Math.floor(x/px)*b;"
    "return row>=0&&row<z.rows&&col>=0&&col<z.cols?[row,col]:null;});}\n"
    "function mosaic(z,id,px,images){var box=document.getElementById(id);"
    "box.style.gridTemplateColumns=\"repeat(\"+z.cols+\",\"+px+\"px)\";"
    "for(var i=0;i<images.length;i++){var el;if(images[i]>=0){el=document.createElement(\"img\");"
    "el.src=IMAGES[images[i]];el.width=px;el.height=px;el.alt=\"\";}"
    "else{el=document.createElement(\"div\");el.style.background=COLOURS[z.states[i]];}"
    "el.style.width=px+\"px\";el.style.height=px+\"px\";box.appendChild(el);}"
    "tip(box,z,function(x,y){var row=Math.floor(y/px),col=Math.floor(x/px);"
    "return row>=0&&row<z.rows&&col>=0&&col<z.cols?[row,col]:null;});}\n";

}  // namespace

int32_t coverageCellPixels(int64_t cells) {
  return static_cast<int32_t>(
      std::max<int64_t>(1, std::min<int64_t>(32, 768 / std::max<int64_t>(cells, 1))));
}

int32_t mosaicTilePixels(int64_t cells) {
  return static_cast<int32_t>(
      std::max<int64_t>(4, std::min<int64_t>(256, 1024 / std::max<int64_t>(cells, 1))));
}

std::string stateRuns(const ZoomStatus& zoom) {
  std::string runs;
  const size_t n = zoom.facts.size();
  for (size_t at = 0; at < n;) {
    const TileState state = tileState(zoom.facts[at]);
    size_t end = at + 1;
    while (end < n && tileState(zoom.facts[end]) == state) ++end;
    runs += STATE_LETTERS[static_cast<int>(state)];
    if (end - at > 1) runs += base36(static_cast<int64_t>(end - at));
    at = end;
  }
  return runs;
}

std::string coveragePage(const JobStatus& job, const TileLoader& loadTile) {
  const StatusCounts all = jobCounts(job);
  const char* api = job.api == TileApi::seznam ? "seznam" : "google";
  std::string zooms;
  if (!job.types.empty())
    for (const ZoomStatus& zoom : job.types.front().zooms) zooms += " " + std::to_string(zoom.zoom);

  std::vector<std::string> images;
  std::map<std::string, size_t> imageIndex;
  int64_t imageBytes = 0;
  std::string body;
  int sectionId = 0;
  for (const TypeStatus& type : job.types) {
    body += "<h2>Type " + htmlEscaped(type.type) + "</h2>\n";
    for (const ZoomStatus& zoom : type.zooms) {
      const int64_t columns = std::max(zoom.grid.columns, 0);
      const int64_t rows = std::max(zoom.grid.rows, 0);
      body += "<h3>" + htmlEscaped(type.type) + ", zoom " + std::to_string(zoom.zoom) + ": " +
              std::to_string(columns) + " x " + std::to_string(rows) + " tiles</h3>\n<p>" +
              countsLine(zoomCounts(zoom)) + "</p>\n";
      if (zoom.tiles() == 0) continue;
      const int64_t side = std::max(columns, rows);
      const int64_t block =
          side > PICTURE_SIDE_LIMIT ? (side + PICTURE_SIDE_LIMIT - 1) / PICTURE_SIDE_LIMIT : 1;
      const int64_t px = block > 1 ? 1 : coverageCellPixels(side);
      const std::string id = "z" + std::to_string(++sectionId);
      const std::string common =
          "api:\"" + std::string(api) + "\",type:" + jsString(type.type) +
          ",zoom:" + std::to_string(zoom.zoom) + ",cols:" + std::to_string(columns) +
          ",rows:" + std::to_string(rows) + ",span:" + std::to_string(zoom.grid.span) +
          ",bx:" + std::to_string(zoom.rect.begin_x) + ",by:" + std::to_string(zoom.rect.begin_y) +
          ",ey:" + std::to_string(zoom.rect.end_y) + ",block:" + std::to_string(block);
      body += "<canvas id=\"" + id + "\" width=\"" +
              std::to_string((columns + block - 1) / block * px) + "\" height=\"" +
              std::to_string((rows + block - 1) / block * px) + "\"></canvas>\n";
      body += "<script>var " + id + "={id:\"" + id + "\"," + common + ",px:" + std::to_string(px) +
              ",runs:\"" + stateRuns(zoom) + "\"};zone(" + id + ");</script>\n";
      if (zoom.tiles() > MOSAIC_TILE_LIMIT) {
        body += "<p>No mosaic: more than " + std::to_string(MOSAIC_TILE_LIMIT) + " tiles.</p>\n";
        continue;
      }
      std::vector<std::string> cells(static_cast<size_t>(zoom.tiles()));
      int64_t added = 0;
      for (int64_t cell = 0; cell < zoom.tiles(); ++cell) {
        cells[static_cast<size_t>(cell)] = loadTile(type, zoom, cell);
        if (imageIndex.count(cells[static_cast<size_t>(cell)]) == 0)
          added += static_cast<int64_t>(cells[static_cast<size_t>(cell)].size());
      }
      if (imageBytes + added > MOSAIC_BYTES_LIMIT) {
        body += "<p>No mosaic: the page holds as many tile images as it can.</p>\n";
        continue;
      }
      imageBytes += added;
      std::string indices;
      for (const std::string& bytes : cells) {
        if (!indices.empty()) indices += ",";
        if (bytes.empty()) {
          indices += "-1";
          continue;
        }
        auto found = imageIndex.find(bytes);
        if (found == imageIndex.end()) {
          found = imageIndex.emplace(bytes, images.size()).first;
          images.push_back(std::string("data:") + mediaType(bytes) + ";base64," + base64(bytes));
        }
        indices += std::to_string(found->second);
      }
      const int32_t tilePx = mosaicTilePixels(side);
      // Tiles smaller than their place keep their own pixels sharp.
      bool anyImage = false;
      bool allNarrow = true;
      for (const std::string& bytes : cells) {
        if (bytes.empty()) continue;
        anyImage = true;
        allNarrow = allNarrow && tileFormat(bytes.substr(0, 16)) == TileFormat::png &&
                    bytes.size() >= 24 && bigEndian32(bytes.data() + 16) < uint32_t(tilePx);
      }
      const bool small = anyImage && allNarrow;
      body += "<div class=\"mosaic\" id=\"" + id + "m\"" +
              (small ? " style=\"image-rendering:pixelated\"" : "") + "></div>\n<script>mosaic(" +
              id + ",\"" + id + "m\"," + std::to_string(tilePx) + ",[" + indices + "]);</script>\n";
    }
  }

  std::string page =
      "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
      "<title>Tessera job status</title>\n<style>" +
      std::string(STYLE) + "</style>\n<script>\n" + SCRIPT + "var IMAGES=[";
  for (size_t i = 0; i < images.size(); ++i) page += (i > 0 ? ",\n\"" : "\n\"") + images[i] + "\"";
  page +=
      "];\n</script>\n</head>\n<body>\n<h1>Tessera job status</h1>\n<p>Job: " + std::string(api) +
      ", " + std::to_string(job.types.size()) +
      (job.types.size() == 1 ? " map type" : " map types") + ", zooms" + zooms + ", " +
      std::to_string(all.tiles) +
      " tiles. Point at a cell to see its tile.</p>\n"
      "<p class=\"legend\">";
  for (int s = 0; s < TILE_STATE_COUNT; ++s)
    page += "<span class=\"swatch\" style=\"background:" + std::string(STATE_COLOURS[s]) +
            "\"></span>" + STATE_NAMES[s] + " " + std::to_string(all.byState[s]);
  page += "</p>\n<div id=\"tip\"></div>\n" + body + "</body>\n</html>\n";
  return page;
}
