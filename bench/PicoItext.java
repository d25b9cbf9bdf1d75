// The Java peer of the page benchmark: the same pages pico_reportlab.py draws, drawn with iText 5,
// the PDF library under the Java report engines a user might pick instead.
//
// Reads the engine's text dump (one block per page, one line per printed section) and rebuilds
// each page on the layout's grid exactly as pico_reportlab.py does: sections stacked from the top
// of the content area in the order they printed, each item at its offset inside its section, the
// baseline centred in the label's box from the font's ascent and descent, alignment from the
// layout, text cut at the box's right edge; lines, boxes and unnamed fixed texts from the layout.
// Fonts are the same DejaVu/Liberation TTF files, embedded as subsets (Identity-H); page streams
// are compressed (iText's default).
//
// Usage: java -cp itext5.jar:DIR PicoItext DUMP LAYOUTS_DIR MAIN_LAYOUT.json OUT.pdf
// Prints one line: "paginas=N".

import com.itextpdf.text.Document;
import com.itextpdf.text.Rectangle;
import com.itextpdf.text.pdf.BaseFont;
import com.itextpdf.text.pdf.PdfContentByte;
import com.itextpdf.text.pdf.PdfWriter;
import java.io.BufferedOutputStream;
import java.io.BufferedReader;
import java.io.File;
import java.io.FileOutputStream;
import java.io.IOException;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Paths;
import java.util.ArrayList;
import java.util.HashMap;
import java.util.LinkedHashMap;
import java.util.List;
import java.util.Map;

public final class PicoItext {
  static final String[] FONT_DIRS = {"/usr/share/fonts/truetype/dejavu",
      "/usr/share/fonts/truetype/liberation2", "/usr/share/fonts/truetype/liberation"};
  static final Map<String, String[]> FILES = new HashMap<>();
  static {
    FILES.put("DejaVu Sans", new String[] {"DejaVuSans.ttf", "DejaVuSans-Bold.ttf",
        "DejaVuSans-Oblique.ttf", "DejaVuSans-BoldOblique.ttf"});
    FILES.put("DejaVu Sans Condensed", new String[] {"DejaVuSansCondensed.ttf",
        "DejaVuSansCondensed-Bold.ttf", "DejaVuSansCondensed-Oblique.ttf",
        "DejaVuSansCondensed-BoldOblique.ttf"});
    FILES.put("DejaVu Sans Mono", new String[] {"DejaVuSansMono.ttf", "DejaVuSansMono-Bold.ttf",
        "DejaVuSansMono-Oblique.ttf", "DejaVuSansMono-BoldOblique.ttf"});
    FILES.put("DejaVu Serif", new String[] {"DejaVuSerif.ttf", "DejaVuSerif-Bold.ttf",
        "DejaVuSerif-Italic.ttf", "DejaVuSerif-BoldItalic.ttf"});
    FILES.put("DejaVu Serif Condensed", new String[] {"DejaVuSerifCondensed.ttf",
        "DejaVuSerifCondensed-Bold.ttf", "DejaVuSerifCondensed-Italic.ttf",
        "DejaVuSerifCondensed-BoldItalic.ttf"});
    FILES.put("Liberation Sans", new String[] {"LiberationSans-Regular.ttf",
        "LiberationSans-Bold.ttf", "LiberationSans-Italic.ttf", "LiberationSans-BoldItalic.ttf"});
    FILES.put("Liberation Serif", new String[] {"LiberationSerif-Regular.ttf",
        "LiberationSerif-Bold.ttf", "LiberationSerif-Italic.ttf",
        "LiberationSerif-BoldItalic.ttf"});
    FILES.put("Liberation Mono", new String[] {"LiberationMono-Regular.ttf",
        "LiberationMono-Bold.ttf", "LiberationMono-Italic.ttf", "LiberationMono-BoldItalic.ttf"});
  }
  static final Map<String, String> ALIASES =
      Map.of("Sans", "DejaVu Sans", "Serif", "DejaVu Serif", "Mono", "DejaVu Sans Mono");
  static final Map<String, double[]> SIZES = Map.of("A4", new double[] {595.28, 841.89}, "A3",
      new double[] {841.89, 1190.55}, "Letter", new double[] {612, 792}, "Legal",
      new double[] {612, 1008});

  static final Map<String, BaseFont> FONTS = new HashMap<>();

  static BaseFont font(String family, List<Object> style) throws Exception {
    int idx = (style.contains("bold") ? 1 : 0) + (style.contains("italic") ? 2 : 0);
    String key = family + "#" + idx;
    BaseFont bf = FONTS.get(key);
    if (bf == null) {
      String file = FILES.get(family)[idx];
      String path = null;
      for (String d : FONT_DIRS) {
        if (new File(d, file).exists()) {
          path = new File(d, file).getPath();
          break;
        }
      }
      if (path == null) throw new IOException("fonte não encontrada: " + file);
      bf = BaseFont.createFont(path, BaseFont.IDENTITY_H, BaseFont.EMBEDDED);
      FONTS.put(key, bf);
    }
    return bf;
  }

  // ---- a minimal JSON reader (objects, arrays, strings, numbers, literals): the layouts only --

  static final class Json {
    final String s;
    int i;

    Json(String s) {
      this.s = s;
    }

    void ws() {
      while (i < s.length() && Character.isWhitespace(s.charAt(i))) i++;
    }

    Object value() {
      ws();
      char c = s.charAt(i);
      if (c == '{') {
        i++;
        Map<String, Object> m = new LinkedHashMap<>();
        ws();
        if (s.charAt(i) == '}') {
          i++;
          return m;
        }
        while (true) {
          ws();
          String k = string();
          ws();
          i++;  // ':'
          m.put(k, value());
          ws();
          if (s.charAt(i++) == '}') return m;
        }
      }
      if (c == '[') {
        i++;
        List<Object> l = new ArrayList<>();
        ws();
        if (s.charAt(i) == ']') {
          i++;
          return l;
        }
        while (true) {
          l.add(value());
          ws();
          if (s.charAt(i++) == ']') return l;
        }
      }
      if (c == '"') return string();
      if (s.startsWith("true", i)) {
        i += 4;
        return Boolean.TRUE;
      }
      if (s.startsWith("false", i)) {
        i += 5;
        return Boolean.FALSE;
      }
      if (s.startsWith("null", i)) {
        i += 4;
        return null;
      }
      int a = i;
      while (i < s.length() && "+-0123456789.eE".indexOf(s.charAt(i)) >= 0) i++;
      return Double.parseDouble(s.substring(a, i));
    }

    String string() {
      StringBuilder b = new StringBuilder();
      i++;  // opening quote
      while (true) {
        char c = s.charAt(i++);
        if (c == '"') return b.toString();
        if (c == '\\') {
          char e = s.charAt(i++);
          switch (e) {
            case 'n': b.append('\n'); break;
            case 't': b.append('\t'); break;
            case 'r': b.append('\r'); break;
            case 'b': b.append('\b'); break;
            case 'f': b.append('\f'); break;
            case 'u':
              b.append((char) Integer.parseInt(s.substring(i, i + 4), 16));
              i += 4;
              break;
            default: b.append(e);
          }
        } else {
          b.append(c);
        }
      }
    }
  }

  @SuppressWarnings("unchecked")
  static Map<String, Object> obj(Object o) {
    return o == null ? new HashMap<>() : (Map<String, Object>) o;
  }

  static double num(Map<String, Object> m, String k, double def) {
    Object o = m.get(k);
    return o == null ? def : (Double) o;
  }

  // ---- the layout ------------------------------------------------------------------------------

  static final class Item {
    String type, name, text, align;
    boolean visible = true, underline;
    double x, y, width, height, x1, y1, x2, y2, thickness = 0.5, size, ascent, descent;
    Double fill;
    BaseFont bf;
  }

  static final class Section {
    double height;
    List<Item> items = new ArrayList<>();
  }

  static final class Layout {
    double w, h, top, left;
    Map<Integer, Section> sections = new HashMap<>();

    @SuppressWarnings("unchecked")
    Layout(String path) throws Exception {
      Map<String, Object> j = obj(new Json(
          new String(Files.readAllBytes(Paths.get(path)), StandardCharsets.UTF_8)).value());
      Map<String, Object> page = obj(j.get("page"));
      Object size = page.getOrDefault("size", "A4");
      if (size instanceof Map) {
        w = num(obj(size), "width", 0);
        h = num(obj(size), "height", 0);
      } else {
        w = SIZES.get(size)[0];
        h = SIZES.get(size)[1];
        if ("landscape".equals(page.get("orientation"))) {
          double t = w;
          w = h;
          h = t;
        }
      }
      Map<String, Object> m = obj(page.get("margins"));
      top = num(m, "top", 20);
      left = num(m, "left", 20);
      Map<String, String> aliases = new HashMap<>(ALIASES);
      for (Map.Entry<String, Object> e : obj(j.get("fonts")).entrySet())
        aliases.put(e.getKey(), (String) e.getValue());
      Map<String, Object> df = obj(j.get("defaultFont"));
      String dfam0 = (String) df.getOrDefault("family", "Sans");
      String dfam = aliases.getOrDefault(dfam0, dfam0);
      double dsize = num(df, "size", 8);
      List<Object> dstyle = (List<Object>) df.getOrDefault("style", new ArrayList<>());
      for (Object so : (List<Object>) j.get("sections")) {
        Map<String, Object> s = obj(so);
        Section sec = new Section();
        sec.height = num(s, "height", 0);
        for (Object io : (List<Object>) s.getOrDefault("items", new ArrayList<>())) {
          Map<String, Object> it = obj(io);
          Item item = new Item();
          item.type = (String) it.get("type");
          item.name = (String) it.get("name");
          item.text = (String) it.getOrDefault("text", "");
          item.align = (String) it.get("align");
          item.visible = !Boolean.FALSE.equals(it.get("visible"));
          item.x = num(it, "x", 0);
          item.y = num(it, "y", 0);
          item.width = num(it, "width", 0);
          item.x1 = num(it, "x1", 0);
          item.y1 = num(it, "y1", 0);
          item.x2 = num(it, "x2", 0);
          item.y2 = num(it, "y2", 0);
          item.thickness = num(it, "thickness", 0.5);
          item.fill = (Double) it.get("fill");
          if ("label".equals(item.type) || "text".equals(item.type)) {
            Map<String, Object> fo = obj(it.get("font"));
            String fam = fo.containsKey("family")
                ? aliases.getOrDefault((String) fo.get("family"), (String) fo.get("family"))
                : dfam;
            item.size = num(fo, "size", dsize);
            List<Object> style = (List<Object>) fo.getOrDefault("style", dstyle);
            item.bf = font(fam, style);
            item.height = num(it, "height", item.size * 1.25);
            item.underline = style.contains("underline");
            item.ascent = item.bf.getFontDescriptor(BaseFont.ASCENT, (float) item.size);
            item.descent = item.bf.getFontDescriptor(BaseFont.DESCENT, (float) item.size);
          } else {
            item.height = num(it, "height", 0);
          }
          sec.items.add(item);
        }
        sections.put((int) num(s, "number", 0), sec);
      }
    }
  }

  // ---- drawing --------------------------------------------------------------------------------

  static String unescape(String v) {
    if (v.indexOf('\\') < 0) return v;
    return v.replace("\\n", "\n").replace("\\r", "\r").replace("\\t", "\t");
  }

  static void drawText(PdfContentByte c, Item it, String text, double ox, double oy, double h) {
    if (text == null || text.isEmpty()) return;
    float size = (float) it.size;
    double width = it.width;
    double total = it.bf.getWidthPoint(text, size);
    double x;
    if (total > width + 0.01) {  // cut at the box's right edge, as the engine does
      while (!text.isEmpty() && it.bf.getWidthPoint(text, size) > width + 0.01)
        text = text.substring(0, text.length() - 1);
      total = it.bf.getWidthPoint(text, size);
      x = ox + it.x;
    } else if ("right".equals(it.align)) {
      x = ox + it.x + width - total;
    } else if ("center".equals(it.align)) {
      x = ox + it.x + (width - total) / 2;
    } else {
      x = ox + it.x;
    }
    double base = oy + it.y + (it.height - (it.ascent - it.descent)) / 2 + it.ascent;
    c.beginText();
    c.setFontAndSize(it.bf, size);
    c.setTextMatrix((float) x, (float) (h - base));
    c.showText(text);
    c.endText();
    if (it.underline && total > 0) {
      c.setLineWidth(size * 0.06f);
      c.moveTo((float) x, (float) (h - base - size * 0.12));
      c.lineTo((float) (x + total), (float) (h - base - size * 0.12));
      c.stroke();
    }
  }

  static double drawSection(PdfContentByte c, Layout lay, int number, Map<String, String> values,
      double y, int pageNo) {
    Section sec = lay.sections.get(number);
    double ox = lay.left, oy = lay.top + y, h = lay.h;
    for (Item it : sec.items) {
      if ("line".equals(it.type)) {
        if (it.thickness > 0) {
          c.setLineWidth((float) it.thickness);
          c.moveTo((float) (ox + it.x1), (float) (h - oy - it.y1));
          c.lineTo((float) (ox + it.x2), (float) (h - oy - it.y2));
          c.stroke();
        }
      } else if ("box".equals(it.type)) {
        float bx = (float) (ox + it.x), by = (float) (h - oy - it.y - it.height);
        if (it.fill != null) {
          c.setGrayFill(it.fill.floatValue());
          c.rectangle(bx, by, (float) it.width, (float) it.height);
          c.fill();
          c.setGrayFill(0);
        }
        if (it.thickness > 0) {
          c.setLineWidth((float) it.thickness);
          c.rectangle(bx, by, (float) it.width, (float) it.height);
          c.stroke();
        }
      }
    }
    for (Item it : sec.items) {
      if (!("label".equals(it.type) || "text".equals(it.type)) || !it.visible) continue;
      String text = it.name != null ? values.getOrDefault(it.name, "")
                                    : it.text.replace("@PageNo", Integer.toString(pageNo));
      drawText(c, it, text, ox, oy, h);
    }
    return sec.height;
  }

  public static void main(String[] args) throws Exception {
    String dump = args[0], layoutsDir = args[1], mainLayout = args[2], out = args[3];
    Map<String, Layout> layouts = new HashMap<>();
    layouts.put("", new Layout(mainLayout));
    Document doc = new Document();
    PdfWriter writer =
        PdfWriter.getInstance(doc, new BufferedOutputStream(new FileOutputStream(out), 1 << 16));
    writer.setPageEmpty(false);
    int pages = 0;
    Layout lay = null;
    double y = 0;
    int pageNo = 0;
    PdfContentByte c = null;
    try (BufferedReader in = Files.newBufferedReader(Paths.get(dump), StandardCharsets.UTF_8)) {
      String line;
      while ((line = in.readLine()) != null) {
        if (line.startsWith("== P")) {
          String head = line.substring(3, line.length() - 3);
          int a = head.indexOf('[');
          String module = a >= 0 ? head.substring(a + 1, head.indexOf(']')) : "";
          lay = layouts.get(module);
          if (lay == null) {
            lay = new Layout(new File(layoutsDir, module + ".json").getPath());
            layouts.put(module, lay);
          }
          doc.setPageSize(new Rectangle((float) lay.w, (float) lay.h));
          if (!doc.isOpen()) {
            doc.open();
          } else {
            doc.newPage();
          }
          c = writer.getDirectContent();
          int n = head.indexOf("nº ");
          pageNo = Integer.parseInt(head.substring(n + 3, head.indexOf(')', n)));
          y = 0;
          pages++;
        } else if (line.startsWith("[")) {
          int end = line.indexOf(']');
          int number = Integer.parseInt(line.substring(1, end));
          Map<String, String> values = new HashMap<>();
          if (end + 2 <= line.length()) {
            String rest = line.substring(end + 2);
            if (!rest.isEmpty()) {
              for (String part : rest.split(" \\| ", -1)) {
                int eq = part.indexOf('=');
                if (eq < 0) {
                  values.put(part, "");
                } else {
                  values.put(part.substring(0, eq), unescape(part.substring(eq + 1)));
                }
              }
            }
          }
          y += drawSection(c, lay, number, values, y, pageNo);
        }
      }
    }
    if (doc.isOpen()) doc.close();
    System.out.println("paginas=" + pages);
  }
}
