// The format-string reader: a tokenizer and a recursive-descent parser.
//
// Precedence, loosest first: OR, AND, NOT, then one comparison or a parenthesised predicate.
// Arguments are consumed in the order their placeholders appear; an argument only ever becomes
// a constant (or, through %K, a key path checked by FHPredicateIsKeyPath), never text that is
// read again, so nothing a caller passes in can change the shape of the predicate.
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <array>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "store/predicate/FHPredicateNode.h"

namespace {

// Deeper nesting than this is refused, so a hostile format cannot exhaust the stack.
constexpr int kMaxNesting = 128;

// Keywords have no types of their own. AND, IN or TRUE come out as Word, and the parser decides
// from position and escaping whether one is a keyword or a key path.
enum class TokenType {
  End,
  LeftParen,
  RightParen,
  LeftBrace,
  RightBrace,
  LeftBracket,
  RightBracket,
  Comma,
  Minus,
  Bang,
  AndAnd,
  OrOr,
  Operator,
  Word,
  Number,
  String,
  Placeholder,
};

struct Token {
  TokenType type = TokenType::End;
  size_t offset = 0;
  FHPredicateOperator op = FHPredicateOperator::Equal;  // Operator
  std::string text;                                     // Word (without '#'), String
  bool escaped = false;                                 // Word written with '#'
  FHValue number;                                       // Number
  char placeholder = 0;  // '@' object, 'K' key path, 'i' integer, 'f' floating
};

// Thrown by the tokenizer and the parser alike and caught in FHPredicateParse, which turns it into
// the error text. The offset is a byte position in the format.
struct ParseFailure {
  std::string message;
  size_t offset;
};

// Plain ASCII ranges, independent of the locale; a byte of a multi-byte character is not part of a
// name.
bool isNameStart(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == '$';
}
bool isDigit(char c) {
  return c >= '0' && c <= '9';
}
bool isNameChar(char c) {
  return isNameStart(c) || isDigit(c);
}

// Folds only a to z, so "beginsWith" matches BEGINSWITH; all other bytes have to be identical.
bool equalsIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'a' && x <= 'z') x = static_cast<char>(x - 'a' + 'A');
    if (y >= 'a' && y <= 'z') y = static_cast<char>(y - 'a' + 'A');
    if (x != y) return false;
  }
  return true;
}

// Some of these words, such as LIKE, BETWEEN or SUBQUERY, have no meaning in the grammar below.
// They are reserved all the same, so that unescaped they are refused instead of being taken for
// key paths. The size must match the list: a spare slot would be an empty string, and an empty
// word would then count as reserved.
constexpr std::array<std::string_view, 24> kReservedWords = {
    "AND",      "OR",    "NOT",     "IN",      "BEGINSWITH",    "ENDSWITH",
    "CONTAINS", "LIKE",  "MATCHES", "BETWEEN", "NULL",          "NIL",
    "TRUE",     "FALSE", "YES",     "NO",      "TRUEPREDICATE", "FALSEPREDICATE",
    "ANY",      "ALL",   "SOME",    "NONE",    "SELF",          "SUBQUERY"};

// Splits the whole format into tokens before any parsing starts. The list ends with an End token,
// and the parser depends on that to stop without checking bounds.
class Tokenizer {
 public:
  explicit Tokenizer(std::string_view text) : text_(text) {}

  std::vector<Token> run() {
    std::vector<Token> tokens;
    for (;;) {
      skipWhiteSpace();
      Token token;
      // Taken after the white space is skipped, so error messages point at the token itself.
      token.offset = pos_;
      if (pos_ >= text_.size()) {
        tokens.push_back(token);
        return tokens;
      }
      readToken(token);
      tokens.push_back(std::move(token));
    }
  }

 private:
  [[noreturn]] void fail(std::string message, size_t offset) {
    throw ParseFailure{std::move(message), offset};
  }

  void skipWhiteSpace() {
    while (pos_ < text_.size()) {
      auto c = static_cast<unsigned char>(text_[pos_]);
      if (c < 0x80) {
        if (c == ' ' || (c >= 0x09 && c <= 0x0D)) {
          ++pos_;
          continue;
        }
        return;
      }
      // ASCII was settled above; other characters are decoded in full, so a no-break space
      // (U+00A0) is skipped too. The position is advanced on a copy, which leaves pos_ at the
      // first byte of a character that turns out not to be a space.
      int32_t next = static_cast<int32_t>(pos_);
      UChar32 cp = 0;
      U8_NEXT(reinterpret_cast<const uint8_t*>(text_.data()), next,
              static_cast<int32_t>(text_.size()), cp);
      // Ill-formed UTF-8 gives a negative code point. It is left in place, and readToken then
      // reports it as an unexpected character.
      if (cp < 0 || !u_isUWhiteSpace(cp)) return;
      pos_ = static_cast<size_t>(next);
    }
  }

  // substr shortens itself at the end of the text, so a remainder that is too short simply
  // compares unequal. pos_ must not be beyond the end, or substr throws.
  bool at(std::string_view s) const { return text_.substr(pos_, s.size()) == s; }

  void readToken(Token& token) {
    char c = text_[pos_];
    // There is no arithmetic, so a minus sign before a digit is part of the number; reading it
    // here keeps the most negative integer an integer.
    if (c == '-' && pos_ + 1 < text_.size() && isDigit(text_[pos_ + 1])) return readNumber(token);
    // The operator field has meaning only for entries of type Operator; the others carry Equal as
    // a filler.
    struct Symbol {
      std::string_view text;
      TokenType type;
      FHPredicateOperator op;
    };
    // Longest spellings first, so "<=" is never read as "<" then "=".
    static constexpr Symbol kSymbols[] = {
        {"==", TokenType::Operator, FHPredicateOperator::Equal},
        {"=<", TokenType::Operator, FHPredicateOperator::LessOrEqual},
        {"=>", TokenType::Operator, FHPredicateOperator::GreaterOrEqual},
        {"!=", TokenType::Operator, FHPredicateOperator::NotEqual},
        {"<>", TokenType::Operator, FHPredicateOperator::NotEqual},
        {"<=", TokenType::Operator, FHPredicateOperator::LessOrEqual},
        {">=", TokenType::Operator, FHPredicateOperator::GreaterOrEqual},
        {"&&", TokenType::AndAnd, FHPredicateOperator::Equal},
        {"||", TokenType::OrOr, FHPredicateOperator::Equal},
        {"=", TokenType::Operator, FHPredicateOperator::Equal},
        {"<", TokenType::Operator, FHPredicateOperator::Less},
        {">", TokenType::Operator, FHPredicateOperator::Greater},
        {"!", TokenType::Bang, FHPredicateOperator::Equal},
        {"(", TokenType::LeftParen, FHPredicateOperator::Equal},
        {")", TokenType::RightParen, FHPredicateOperator::Equal},
        {"{", TokenType::LeftBrace, FHPredicateOperator::Equal},
        {"}", TokenType::RightBrace, FHPredicateOperator::Equal},
        {"[", TokenType::LeftBracket, FHPredicateOperator::Equal},
        {"]", TokenType::RightBracket, FHPredicateOperator::Equal},
        {",", TokenType::Comma, FHPredicateOperator::Equal},
        {"-", TokenType::Minus, FHPredicateOperator::Equal},
    };
    for (const Symbol& symbol : kSymbols) {
      if (at(symbol.text)) {
        token.type = symbol.type;
        token.op = symbol.op;
        pos_ += symbol.text.size();
        return;
      }
    }
    if (c == '\'' || c == '"') return readString(token);
    if (c == '%') return readPlaceholder(token);
    if (isDigit(c)) return readNumber(token);
    if (isNameStart(c) || c == '#') return readWord(token);
    fail("unexpected character", pos_);
  }

  // A dotted path is one token: "address.city" is a single Word, and since keywords are compared
  // against the whole text, "order.in" is not mistaken for IN. The '#' is dropped from the text
  // and remembered in escaped.
  void readWord(Token& token) {
    token.type = TokenType::Word;
    if (text_[pos_] == '#') {
      token.escaped = true;
      ++pos_;
      if (pos_ >= text_.size() || !isNameStart(text_[pos_]))
        fail("expected a name after '#'", pos_);
    }
    size_t start = pos_;
    for (;;) {
      while (pos_ < text_.size() && isNameChar(text_[pos_])) ++pos_;
      if (pos_ < text_.size() && text_[pos_] == '.') {
        // Each dot has to be followed by a letter, '_' or '$', so "a..b", "a.1" and a trailing dot
        // are errors.
        if (pos_ + 1 >= text_.size() || !isNameStart(text_[pos_ + 1])) {
          fail("expected a name after '.'", pos_ + 1);
        }
        ++pos_;
        continue;
      }
      break;
    }
    token.text = std::string(text_.substr(start, pos_ - start));
  }

  // Integers stay integers where they fit, and a fraction or an exponent makes a double. A leading
  // minus reaches this method only when a digit follows it directly.
  void readNumber(Token& token) {
    token.type = TokenType::Number;
    size_t start = pos_;
    bool negative = text_[pos_] == '-';
    if (negative) ++pos_;
    if (at("0x") || at("0X")) {
      pos_ += 2;
      size_t digits = pos_;
      while (pos_ < text_.size() && std::isxdigit(static_cast<unsigned char>(text_[pos_]))) ++pos_;
      std::uint64_t magnitude = 0;
      // from_chars does not accept the 0x prefix even in base 16, which is why parsing starts
      // after it. The magnitude is read unsigned and the sign applied afterwards.
      auto [end, ec] = std::from_chars(text_.data() + digits, text_.data() + pos_, magnitude, 16);
      constexpr auto kMax = static_cast<std::uint64_t>(INT64_MAX);
      // The negative range is one larger than the positive: -0x8000000000000000 is accepted as the
      // smallest int64, while the same digits without the minus are refused. A bare "0x" fails
      // because digits equals pos_.
      if (digits == pos_ || ec != std::errc() || end != text_.data() + pos_ ||
          magnitude > kMax + (negative ? 1 : 0)) {
        fail("malformed hexadecimal number", start);
      }
      // Negating in unsigned arithmetic avoids signed overflow for 2^63, whose int64 form is the
      // minimum itself.
      token.number = FHValue(negative ? static_cast<std::int64_t>(0 - magnitude)
                                      : static_cast<std::int64_t>(magnitude));
    } else {
      bool floating = false;
      while (pos_ < text_.size() && isDigit(text_[pos_])) ++pos_;
      // A dot belongs to the number only when a digit follows. "5." stops before the dot and is
      // then refused by the check at the end of this method.
      if (pos_ + 1 < text_.size() && text_[pos_] == '.' && isDigit(text_[pos_ + 1])) {
        floating = true;
        ++pos_;
        while (pos_ < text_.size() && isDigit(text_[pos_])) ++pos_;
      }
      if (pos_ < text_.size() && (text_[pos_] == 'e' || text_[pos_] == 'E')) {
        size_t exponent = pos_ + 1;
        if (exponent < text_.size() && (text_[exponent] == '+' || text_[exponent] == '-')) {
          ++exponent;
        }
        if (exponent >= text_.size() || !isDigit(text_[exponent])) {
          fail("malformed exponent", pos_);
        }
        floating = true;
        pos_ = exponent;
        while (pos_ < text_.size() && isDigit(text_[pos_])) ++pos_;
      }
      const char* first = text_.data() + start;
      const char* last = text_.data() + pos_;
      std::int64_t integer = 0;
      // An integer literal too big for 64 bits fails here and is read as a double instead:
      // 9223372036854775808 becomes 2^63 as a floating value.
      if (!floating && std::from_chars(first, last, integer).ec == std::errc()) {
        token.number = FHValue(integer);
      } else {
        double value = 0;
        auto [end, ec] = std::from_chars(first, last, value);
        // A range error is let through this test so that it gets its own message on the next one;
        // 1e999 is well formed but does not fit.
        if (end != last || (ec != std::errc() && ec != std::errc::result_out_of_range)) {
          fail("malformed number", start);
        }
        if (ec == std::errc::result_out_of_range) fail("number out of range", start);
        token.number = FHValue(value);
      }
    }
    // Without this, "12abc" would split into a number and a word, and the error would turn up
    // later and be harder to place. "1.2.3" is caught here as well.
    if (pos_ < text_.size() && (isNameChar(text_[pos_]) || text_[pos_] == '.')) {
      fail("malformed number", start);
    }
  }

  static int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  }

  // Reads four digits at the given position without moving pos_; the caller advances past them
  // itself.
  uint32_t readHex4(size_t at) {
    if (at + 4 > text_.size()) fail("malformed \\u escape", at);
    uint32_t value = 0;
    for (size_t i = at; i < at + 4; ++i) {
      int digit = hexValue(text_[i]);
      if (digit < 0) fail("malformed \\u escape", at);
      value = value * 16 + static_cast<uint32_t>(digit);
    }
    return value;
  }

  // Expects a code point up to 0x10FFFF that is not a surrogate, which readString ensures. U+00E9
  // takes the second branch: 0xC0 | 3 gives 0xC3 and 0x80 | 0x29 gives 0xA9.
  static void appendUTF8(std::string& out, uint32_t cp) {
    if (cp < 0x80) {
      out += static_cast<char>(cp);
    } else if (cp < 0x800) {
      out += static_cast<char>(0xC0 | (cp >> 6));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
      out += static_cast<char>(0xE0 | (cp >> 12));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (cp >> 18));
      out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    }
  }

  // Either quote character may delimit the string, and the other one can then appear inside
  // unescaped. Bytes that are neither escapes nor percent pairs are copied as they stand, without
  // a UTF-8 check.
  void readString(Token& token) {
    token.type = TokenType::String;
    const char quote = text_[pos_];
    size_t start = pos_++;
    std::string value;
    for (;;) {
      if (pos_ >= text_.size()) fail("unterminated string", start);
      char c = text_[pos_];
      if (c == quote) {
        ++pos_;
        break;
      }
      // A single percent sign is ordinary text, so '%d' inside quotes stays as it is and consumes
      // no argument; only a pair is folded into one.
      if (c == '%' && at("%%")) {
        value += '%';
        pos_ += 2;
        continue;
      }
      if (c != '\\') {
        value += c;
        ++pos_;
        continue;
      }
      if (pos_ + 1 >= text_.size()) fail("unterminated string", start);
      char e = text_[pos_ + 1];
      // Kept for error messages, because pos_ moves past the backslash and the letter before the
      // switch. The 'u' case relies on that move to find its digits at pos_.
      size_t escape = pos_;
      pos_ += 2;
      switch (e) {
        case '\\':
          value += '\\';
          break;
        case '\'':
          value += '\'';
          break;
        case '"':
          value += '"';
          break;
        case 'n':
          value += '\n';
          break;
        case 't':
          value += '\t';
          break;
        case 'r':
          value += '\r';
          break;
        case '0':
          value += '\0';
          break;
        case 'u': {
          uint32_t cp = readHex4(pos_);
          pos_ += 4;
          // A low surrogate cannot come first, and a high one must be followed directly by a
          // second escape holding a low one. A lone half has no valid UTF-8 form.
          if (cp >= 0xDC00 && cp <= 0xDFFF) fail("unpaired surrogate", escape);
          if (cp >= 0xD800 && cp <= 0xDBFF) {
            if (!at("\\u")) fail("unpaired surrogate", escape);
            uint32_t low = readHex4(pos_ + 2);
            if (low < 0xDC00 || low > 0xDFFF) fail("unpaired surrogate", escape);
            pos_ += 6;
            // Each half supplies ten bits. For D83D and DE00: 0x3D << 10 is 0xF400, plus 0x200 is
            // 0xF600, plus 0x10000 gives U+1F600. The step of six above covers the second
            // backslash, its 'u' and four digits.
            cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
          }
          appendUTF8(value, cp);
          break;
        }
        default:
          fail("unknown escape", escape);
      }
    }
    token.text = std::move(value);
  }

  void readPlaceholder(Token& token) {
    size_t start = pos_++;
    token.type = TokenType::Placeholder;
    if (pos_ >= text_.size()) fail("incomplete placeholder", start);
    char c = text_[pos_];
    if (c == '@' || c == 'K') {
      token.placeholder = c;
      ++pos_;
      return;
    }
    // Percent pairs are an escape only within quotes; between tokens there is nothing a percent
    // sign could stand for.
    if (c == '%') fail("a percent sign outside a quoted string", start);
    // Length modifiers of printf's integer and floating conversions.
    for (std::string_view modifier : {"hh", "ll", "h", "l", "q", "z", "L"}) {
      // The two-letter modifiers are listed first, so "%lld" loses both letters and leaves 'd'. At
      // most one modifier is dropped, and it does not affect the result: %d and %lld both become
      // 'i'.
      if (at(modifier)) {
        pos_ += modifier.size();
        break;
      }
    }
    if (pos_ < text_.size()) {
      c = text_[pos_];
      if (c == 'd' || c == 'i' || c == 'u') {
        token.placeholder = 'i';
        ++pos_;
        return;
      }
      if (c == 'f' || c == 'F' || c == 'g' || c == 'e') {
        token.placeholder = 'f';
        ++pos_;
        return;
      }
    }
    fail("unsupported placeholder", start);
  }

  std::string_view text_;
  size_t pos_ = 0;
};

// Recursive descent with one token of lookahead. Each parse method starts on the first token of
// its construct and leaves pos_ on the one after it; failures are thrown, so no method returns a
// null node. The argument list is held by reference and must outlive the parser.
class Parser {
 public:
  Parser(std::vector<Token> tokens, const std::vector<FHValue>& arguments)
      : tokens_(std::move(tokens)), arguments_(arguments) {}

  FHPredicateNodeRef run() {
    FHPredicateNodeRef root = parseOr();
    if (peek().type != TokenType::End) fail("unexpected text after the predicate");
    // Surplus arguments are an error just like missing ones, so a format and its argument list
    // cannot drift apart unnoticed.
    if (nextArgument_ != arguments_.size()) {
      throw ParseFailure{"more arguments than placeholders", peek().offset};
    }
    return root;
  }

 private:
  [[noreturn]] void fail(std::string message) {
    throw ParseFailure{std::move(message), peek().offset};
  }

  const Token& peek() const { return tokens_[pos_]; }
  const Token& next() {
    const Token& token = tokens_[pos_];
    // Stays on End, so tokens_[pos_] remains valid however often this is called. The returned
    // reference also holds after the move, because the token list does not change during parsing.
    if (token.type != TokenType::End) ++pos_;
    return token;
  }

  // An escaped word is not a keyword, which is what lets "#and" serve as a key path.
  bool peekKeyword(std::string_view word) const {
    const Token& token = peek();
    return token.type == TokenType::Word && !token.escaped && equalsIgnoringCase(token.text, word);
  }

  // One counter covers NOT, parentheses and braces, the constructs that recurse, so a 129th open
  // level fails whatever the mix. A throw skips leave(), which does no harm as the parser is then
  // discarded.
  void enter() {
    if (++depth_ > kMaxNesting) fail("nesting too deep");
  }
  void leave() { --depth_; }

  static FHPredicateNodeRef compound(FHPredicateNode::Kind kind,
                                     std::vector<FHPredicateNodeRef> children) {
    // A lone child is passed up as it is; otherwise a single comparison would arrive wrapped in
    // both an And and an Or node.
    if (children.size() == 1) return children.front();
    auto node = std::make_shared<FHPredicateNode>();
    node->kind = kind;
    // "(a AND b) AND c" is "a AND b AND c": one node, whatever the parentheses.
    for (FHPredicateNodeRef& child : children) {
      // One level of splicing is enough, since a child of the same kind was built by this function
      // and is already flat. Its list is copied because nodes are const, but only the pointers are
      // duplicated.
      if (child->kind == kind) {
        node->children.insert(node->children.end(), child->children.begin(), child->children.end());
      } else {
        node->children.push_back(std::move(child));
      }
    }
    return node;
  }

  // Each side of OR is a complete AND chain, and that gives the precedence: a OR b AND c becomes
  // an Or of a and (b AND c).
  FHPredicateNodeRef parseOr() {
    std::vector<FHPredicateNodeRef> children{parseAnd()};
    while (peekKeyword("OR") || peek().type == TokenType::OrOr) {
      next();
      children.push_back(parseAnd());
    }
    return compound(FHPredicateNode::Kind::Or, std::move(children));
  }

  FHPredicateNodeRef parseAnd() {
    std::vector<FHPredicateNodeRef> children{parseNot()};
    while (peekKeyword("AND") || peek().type == TokenType::AndAnd) {
      next();
      children.push_back(parseNot());
    }
    return compound(FHPredicateNode::Kind::And, std::move(children));
  }

  // NOT takes just the next NOT or primary, so NOT a == 1 AND b == 2 negates only the first
  // comparison. A repeated NOT gives nested nodes; they are not cancelled out.
  FHPredicateNodeRef parseNot() {
    if (peekKeyword("NOT") || peek().type == TokenType::Bang) {
      next();
      enter();
      auto node = std::make_shared<FHPredicateNode>();
      node->kind = FHPredicateNode::Kind::Not;
      node->children.push_back(parseNot());
      leave();
      return node;
    }
    return parsePrimary();
  }

  FHPredicateNodeRef parsePrimary() {
    // Parentheses group predicates, not values: "(a) == 1" fails, because after a an operator is
    // expected. They leave no node of their own in the tree.
    if (peek().type == TokenType::LeftParen) {
      next();
      enter();
      FHPredicateNodeRef inner = parseOr();
      if (peek().type != TokenType::RightParen) fail("expected ')'");
      next();
      leave();
      return inner;
    }
    if (peekKeyword("TRUEPREDICATE") || peekKeyword("FALSEPREDICATE")) {
      auto node = std::make_shared<FHPredicateNode>();
      node->kind = FHPredicateNode::Kind::Constant;
      // Has to be read before next(), while the keyword is still the current token.
      node->value = peekKeyword("TRUEPREDICATE");
      next();
      return node;
    }
    return parseComparison();
  }

  FHPredicateNodeRef parseComparison() {
    auto node = std::make_shared<FHPredicateNode>();
    node->kind = FHPredicateNode::Kind::Comparison;
    node->lhs = parseOperand();
    node->op = parseOperator();
    node->options = parseOptions();
    node->rhs = parseOperand();
    // Keep the key path on the left where the order of the sides does not matter, so the SQL
    // compiler sees one shape.
    if (!node->lhs.isKeyPath() && node->rhs.isKeyPath()) {
      std::optional<FHPredicateOperator> mirrored;
      switch (node->op) {
        case FHPredicateOperator::Equal:
        case FHPredicateOperator::NotEqual:
          mirrored = node->op;
          break;
        case FHPredicateOperator::Less:
          mirrored = FHPredicateOperator::Greater;
          break;
        case FHPredicateOperator::LessOrEqual:
          mirrored = FHPredicateOperator::GreaterOrEqual;
          break;
        case FHPredicateOperator::Greater:
          mirrored = FHPredicateOperator::Less;
          break;
        case FHPredicateOperator::GreaterOrEqual:
          mirrored = FHPredicateOperator::LessOrEqual;
          break;
        // The text operators and IN have no mirror image, so 'abc' CONTAINS name keeps its
        // constant on the left and code reading the tree must accept that shape.
        default:
          break;
      }
      if (mirrored) {
        // 5 < age is stored as age > 5. Both operands are parsed by now, so the swap does not
        // alter which placeholder took which argument.
        std::swap(node->lhs, node->rhs);
        node->op = *mirrored;
      }
    }
    return node;
  }

  FHPredicateOperator parseOperator() {
    const Token& token = peek();
    if (token.type == TokenType::Operator) {
      next();
      return token.op;
    }
    static constexpr std::pair<std::string_view, FHPredicateOperator> kWords[] = {
        {"BEGINSWITH", FHPredicateOperator::BeginsWith},
        {"ENDSWITH", FHPredicateOperator::EndsWith},
        {"CONTAINS", FHPredicateOperator::Contains},
        {"IN", FHPredicateOperator::In},
    };
    for (const auto& [word, op] : kWords) {
      if (peekKeyword(word)) {
        next();
        return op;
      }
    }
    fail("expected a comparison operator");
  }

  FHPredicateOptions parseOptions() {
    FHPredicateOptions options;
    if (peek().type != TokenType::LeftBracket) return options;
    next();
    const Token& flags = peek();
    // The letters must form one word in either order and case, as in [cd] or [DC]. Empty brackets,
    // "[c d]" and "[c, d]" are refused, and a repeated letter has no further effect.
    if (flags.type != TokenType::Word || flags.escaped || flags.text.empty()) {
      fail("expected comparison options");
    }
    for (char c : flags.text) {
      if (c == 'c' || c == 'C') {
        options.caseInsensitive = true;
      } else if (c == 'd' || c == 'D') {
        options.diacriticInsensitive = true;
      } else {
        fail("unknown comparison option");
      }
    }
    next();
    if (peek().type != TokenType::RightBracket) fail("expected ']'");
    next();
    return options;
  }

  const FHValue& takeArgument() {
    // Arguments are handed out strictly from left to right, so operands must be parsed in the
    // order they are written.
    if (nextArgument_ >= arguments_.size()) fail("fewer arguments than placeholders");
    return arguments_[nextArgument_++];
  }

  static FHPredicateOperand constant(FHValue value) {
    FHPredicateOperand operand;
    operand.constant = std::move(value);
    return operand;
  }

  FHPredicateOperand parseOperand() {
    const Token& token = peek();
    switch (token.type) {
      case TokenType::Word: {
        if (!token.escaped) {
          std::optional<FHValue> literal;
          if (peekKeyword("NULL") || peekKeyword("NIL")) literal = FHValue(FHNull{});
          if (peekKeyword("TRUE") || peekKeyword("YES")) literal = FHValue(true);
          if (peekKeyword("FALSE") || peekKeyword("NO")) literal = FHValue(false);
          if (literal) {
            next();
            return constant(std::move(*literal));
          }
          // Stops words such as ANY or SELF, and operators written where a value belongs, from
          // being taken for key paths.
          if (FHPredicateIsReservedWord(token.text)) fail("unexpected keyword " + token.text);
        }
        FHPredicateOperand operand;
        operand.keyPath = token.text;
        next();
        return operand;
      }
      case TokenType::Number:
        return constant(next().number);
      case TokenType::String:
        return constant(next().text);
      // The tokenizer attaches a minus to a digit right after it, so this case is for a minus set
      // apart, as in "- 5".
      case TokenType::Minus: {
        next();
        if (peek().type != TokenType::Number) fail("expected a number after '-'");
        const FHValue& number = next().number;
        if (const auto* i = number.get<std::int64_t>()) {
          // The smallest int64 has no positive counterpart and negating it would overflow, so its
          // negation is given as a double.
          if (*i == INT64_MIN) return constant(-static_cast<double>(*i));
          return constant(-*i);
        }
        return constant(-*number.get<double>());
      }
      case TokenType::Placeholder:
        return placeholderOperand(next().placeholder);
      case TokenType::LeftBrace:
        return collectionOperand();
      default:
        fail("expected a value or a key path");
    }
  }

  FHPredicateOperand placeholderOperand(char kind) {
    const FHValue& argument = takeArgument();
    switch (kind) {
      case 'K': {
        auto name = argument.stringValue();
        // A name equal to a keyword is accepted: it goes straight into the operand without being
        // tokenized, and the text form adds the '#'. A string with spaces, quotes or operators
        // fails the check.
        if (!name || !FHPredicateIsKeyPath(*name)) fail("%K needs a key path argument");
        FHPredicateOperand operand;
        operand.keyPath = *name;
        return operand;
      }
      case 'i':
        // A double is refused here, not truncated, so a fractional argument cannot silently lose
        // its fraction. Booleans pass and are stored as integers.
        if (!argument.isInteger() && !argument.isBool()) fail("%d needs an integer argument");
        return constant(argument.integerValue());
      case 'f':
        if (!argument.isNumber() && !argument.isBool()) fail("%f needs a number argument");
        return constant(argument.doubleValue());
      default:
        // With %@ the argument becomes the constant as a whole, so an array can serve as the right
        // side of IN.
        return constant(argument);
    }
  }

  FHPredicateOperand collectionOperand() {
    next();  // '{'
    enter();
    FHValue::Array elements;
    if (peek().type != TokenType::RightBrace) {
      for (;;) {
        FHPredicateOperand element = parseOperand();
        // Applies to %K placeholders as well. Nested collections are allowed, because each element
        // is read by parseOperand.
        if (element.isKeyPath()) fail("a collection holds constants only");
        elements.push_back(std::move(element.constant));
        if (peek().type == TokenType::Comma) {
          // After a comma another element is required, so "{1, }" is refused, while "{}" skips the
          // loop and gives an empty array.
          next();
          continue;
        }
        break;
      }
    }
    if (peek().type != TokenType::RightBrace) fail("expected '}'");
    next();
    leave();
    return constant(std::move(elements));
  }

  std::vector<Token> tokens_;
  const std::vector<FHValue>& arguments_;
  size_t pos_ = 0;
  size_t nextArgument_ = 0;
  int depth_ = 0;
};

}  // namespace

bool FHPredicateIsReservedWord(std::string_view word) {
  for (std::string_view reserved : kReservedWords) {
    if (equalsIgnoringCase(word, reserved)) return true;
  }
  return false;
}

// A name must start at the beginning and after each dot. The flag is still set at the end for
// empty text and for a trailing dot, so "", "a." and "a..b" are all refused. Keywords are not
// ruled out here.
bool FHPredicateIsKeyPath(std::string_view text) {
  bool expectStart = true;
  for (char c : text) {
    if (expectStart) {
      if (!isNameStart(c)) return false;
      expectStart = false;
    } else if (c == '.') {
      expectStart = true;
    } else if (!isNameChar(c)) {
      return false;
    }
  }
  return !expectStart;
}

FHPredicateNodeRef FHPredicateParse(std::string_view format, const std::vector<FHValue>& arguments,
                                    std::string& error) {
  try {
    // The tokenizer finishes before the parser starts, so a bad character near the end is reported
    // ahead of a grammar error near the beginning. The error string is left untouched on success.
    return Parser(Tokenizer(format).run(), arguments).run();
  } catch (const ParseFailure& failure) {
    error = failure.message + " at offset " + std::to_string(failure.offset);
    return nullptr;
  }
}
