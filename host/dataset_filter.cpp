/*
 * Parses a filter text into a tree of FilterNode and evaluates that tree against one row at a
 * time. The parser descends from OR through AND and NOT to a single comparison, so OR binds
 * loosest, and its methods share one cursor that moves forward through the text. Field names
 * become column indexes during parsing, so a row and the field list given to the evaluator must
 * keep the order those indexes came from.
 */
#include "host/dataset_filter.h"

#include <cstring>

#include "host/format.h"

namespace dataset_interno {
namespace {

// Keeps references to the text and the dataset, so both must outlive the parser. The cursor is
// never rewound, which makes an instance good for one Parse().
class FilterParser {
 public:
  FilterParser(const std::string& text, const TkClientDataSet& ds) : t_(text), ds_(ds) {}

  std::unique_ptr<FilterNode> Parse() {
    auto n = Or();
    Skip();
    // Or() stops at the first thing it cannot continue with, so "A = 1 B" would otherwise be
    // accepted as "A = 1".
    if (p_ != t_.size()) Fail("texto inesperado");
    return n;
  }

 private:
  [[noreturn]] void Fail(const std::string& why) {
    throw EDatabaseError(ds_.Name() + ": filtro inválido (" + why + "): " + t_);
  }
  void Skip() {
    while (p_ < t_.size() && static_cast<unsigned char>(t_[p_]) <= ' ') ++p_;
  }
  // Moves past the word only when it matches whole: the check on the next character keeps a name
  // such as ORDEM from being read as OR. On failure only blanks have been skipped.
  bool Keyword(const char* kw) {
    Skip();
    size_t n = std::strlen(kw);
    if (p_ + n > t_.size() || !SameText(std::string_view(t_).substr(p_, n), kw)) return false;
    if (p_ + n < t_.size() &&
        (std::isalnum(static_cast<unsigned char>(t_[p_ + n])) || t_[p_ + n] == '_'))
      return false;
    p_ += n;
    return true;
  }
  std::unique_ptr<FilterNode> Or() {
    auto l = And();
    while (Keyword("OR")) {
      // The tree grows to the left: "x OR y OR z" becomes ((x OR y) OR z).
      auto n = std::make_unique<FilterNode>();
      n->kind = FilterNode::kOr;
      n->a = std::move(l);
      n->b = And();
      l = std::move(n);
    }
    return l;
  }
  std::unique_ptr<FilterNode> And() {
    auto l = Not();
    while (Keyword("AND")) {
      auto n = std::make_unique<FilterNode>();
      n->kind = FilterNode::kAnd;
      n->a = std::move(l);
      n->b = Not();
      l = std::move(n);
    }
    return l;
  }
  // NOT applies to the whole comparison or parenthesis after it, and may be repeated. A
  // parenthesis restarts at Or(), the loosest level.
  std::unique_ptr<FilterNode> Not() {
    if (Keyword("NOT")) {
      auto n = std::make_unique<FilterNode>();
      n->kind = FilterNode::kNot;
      n->a = Not();
      return n;
    }
    Skip();
    if (p_ < t_.size() && t_[p_] == '(') {
      ++p_;
      auto n = Or();
      Skip();
      if (p_ >= t_.size() || t_[p_] != ')') Fail("falta ')'");
      ++p_;
      return n;
    }
    return Comparison();
  }
  // Fills one of the two outputs: a literal leaves field at its initial -1, which is how
  // AvaliarFiltro tells the two kinds apart.
  void Operand(int& field, TkVariant& lit) {
    Skip();
    if (p_ >= t_.size()) Fail("falta um operando");
    char c = t_[p_];
    if (c == '\'') {
      std::string s;
      ++p_;
      for (;;) {
        if (p_ >= t_.size()) Fail("texto sem aspa final");
        if (t_[p_] == '\'') {
          // A doubled quote stands for one quote inside the text: 'D''Oeste' gives D'Oeste.
          if (p_ + 1 < t_.size() && t_[p_ + 1] == '\'') {
            s += '\'';
            p_ += 2;
            continue;
          }
          ++p_;
          break;
        }
        s += t_[p_++];
      }
      lit = s;
      return;
    }
    if (std::isdigit(static_cast<unsigned char>(c)) || c == '-' || c == '+') {
      size_t start = p_++;
      while (p_ < t_.size() && (std::isdigit(static_cast<unsigned char>(t_[p_])) || t_[p_] == '.'))
        ++p_;
      std::string num = t_.substr(start, p_ - start);
      if (num.find('.') != std::string::npos)
        lit = std::strtod(num.c_str(), nullptr);
      else
        lit = static_cast<int64_t>(std::strtoll(num.c_str(), nullptr, 10));
      return;
    }
    std::string name;
    // Brackets admit names with blanks or punctuation, where the bare form stops at the first
    // character that is not alphanumeric or '_'.
    if (c == '[') {
      size_t end = t_.find(']', p_);
      if (end == std::string::npos) Fail("falta ']'");
      name = t_.substr(p_ + 1, end - p_ - 1);
      p_ = end + 1;
    } else {
      size_t start = p_;
      while (p_ < t_.size() && (std::isalnum(static_cast<unsigned char>(t_[p_])) || t_[p_] == '_'))
        ++p_;
      if (p_ == start) Fail("operando inválido");
      name = t_.substr(start, p_ - start);
    }
    TField* f = ds_.FindField(name);
    if (!f) Fail("campo '" + name + "' não encontrado");
    field = f->Index();
  }
  std::unique_ptr<FilterNode> Comparison() {
    auto n = std::make_unique<FilterNode>();
    n->kind = FilterNode::kCmp;
    Operand(n->leftField, n->leftLit);
    if (Keyword("IS")) {
      n->kind = Keyword("NOT") ? FilterNode::kIsNotNull : FilterNode::kIsNull;
      if (!Keyword("NULL")) Fail("esperado NULL");
      return n;
    }
    Skip();
    // Two-character operators come first; otherwise "<=" would match "<" and leave "=" to be read
    // as an operand.
    static const char* kOps[] = {"<>", "<=", ">=", "=", "<", ">"};
    for (const char* op : kOps) {
      size_t len = std::strlen(op);
      if (t_.compare(p_, len, op) == 0) {
        n->op = op;
        p_ += len;
        break;
      }
    }
    if (n->op.empty()) Fail("operador esperado");
    Operand(n->rightField, n->rightLit);
    return n;
  }

  const std::string& t_;
  const TkClientDataSet& ds_;
  size_t p_ = 0;
};

}  // namespace

std::unique_ptr<FilterNode> LerFiltro(const std::string& text, const TkClientDataSet& ds) {
  return FilterParser(text, ds).Parse();
}

// Logic is two-valued: a comparison with a null on either side is false, so NOT around it is true.
// Only IS NULL and IS NOT NULL test for null itself.
bool AvaliarFiltro(const FilterNode& n, const std::vector<TkVariant>& row,
                   const std::vector<std::unique_ptr<TField>>& fields) {
  switch (n.kind) {
    case FilterNode::kOr:
      return AvaliarFiltro(*n.a, row, fields) || AvaliarFiltro(*n.b, row, fields);
    case FilterNode::kAnd:
      return AvaliarFiltro(*n.a, row, fields) && AvaliarFiltro(*n.b, row, fields);
    case FilterNode::kNot:
      return !AvaliarFiltro(*n.a, row, fields);
    case FilterNode::kIsNull:
    case FilterNode::kIsNotNull: {
      bool isNull = n.leftField >= 0 ? VarIsNull(row[static_cast<size_t>(n.leftField)])
                                     : VarIsNull(n.leftLit);
      return n.kind == FilterNode::kIsNull ? isNull : !isNull;
    }
    case FilterNode::kCmp:
      break;
  }
  TkVariant l = n.leftField >= 0 ? row[static_cast<size_t>(n.leftField)] : n.leftLit;
  TkVariant r = n.rightField >= 0 ? row[static_cast<size_t>(n.rightField)] : n.rightLit;
  // A literal takes the type of the field it faces; two fields or two literals are compared as
  // they are.
  if (n.leftField >= 0 && n.rightField < 0)
    r = Coerce(r, fields[static_cast<size_t>(n.leftField)]->DataType());
  if (n.rightField >= 0 && n.leftField < 0)
    l = Coerce(l, fields[static_cast<size_t>(n.rightField)]->DataType());
  if (VarIsNull(l) || VarIsNull(r)) return false;
  int c = Compare(l, r);
  if (n.op == "=") return c == 0;
  if (n.op == "<>") return c != 0;
  if (n.op == "<") return c < 0;
  if (n.op == "<=") return c <= 0;
  if (n.op == ">") return c > 0;
  // Only ">=" is left, since the parser stores no operator outside kOps.
  return c >= 0;
}

}  // namespace dataset_interno
