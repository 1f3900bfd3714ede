// FHPredicate: the store's filter language.
//
// One parsed filter both evaluates over records in memory (for a context's unsaved objects)
// and compiles to an SQL WHERE fragment with bound parameters (so SQLite and its indexes do the
// work for stored rows). The two forms select exactly the same records, NULLs included.
//
// The format language:
//   comparisons  ==  =  !=  <>  <  <=  >  >=  =<  =>
//   string tests BEGINSWITH  ENDSWITH  CONTAINS  (flags [c] case-, [d] diacritic-insensitive)
//   membership   IN  (a collection argument or a literal {a, b, ...}; pass a collection as
//                FHValue(FHValue::Array{...}), since a bare braced array is read by some
//                compilers as the whole argument list)
//   logic        AND &&  OR ||  NOT !  and parentheses; TRUEPREDICATE, FALSEPREDICATE
//   constants    NULL NIL  TRUE YES  FALSE NO  numbers  'quoted' "quoted" strings
//   key paths    name or name.name... through to-one relationships
//   placeholders %@ (any argument)  %K (an argument naming a key path)  %d %i %ld %lld %u
//                (integers)  %f (numbers)
// Keywords are case-insensitive (a key path spelled like one is written #name); any Unicode
// white space separates tokens. Inside quoted strings placeholders are plain text and %% is
// one percent sign. A text given through a placeholder is always a value, never
// part of the syntax, and never SQL text.
//
// Meaning: comparing with NULL tests for no value; any other comparison of a missing value is
// false, except != which is true. Dates compare as instants, numbers and booleans numerically,
// strings by code points, record URIs by identity (equality only). Values of different kinds
// are unequal and unordered.
//
// Predicates are immutable: build once, share as std::shared_ptr<const FHPredicate> across
// threads freely.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "fhapi/FHValue.h"

// An argument of a format string: a plain value, or a record given by its object-ID URI
// (FHURI); comparisons of a to-one relationship with a record compare URIs.
using FHPredicateArgument = FHValue;

// What an in-memory evaluation reads: the value at a key path of one record. A to-one
// relationship reads as the related record's FHURI (FHNull when empty); an attribute with
// no value reads as FHNull. Key paths may go through to-one relationships
// ("taskList.remoteID", "task.completedAt").
class FHPredicateSubject {
 public:
  virtual ~FHPredicateSubject() = default;
  virtual FHValue valueForKeyPath(const std::string& keyPath) const = 0;
};

// The one kind of value a column holds, when the store knows it. Numbers take booleans,
// integers and doubles (bound as INTEGER 0/1, INTEGER, REAL); strings TEXT; dates REAL seconds
// since 1970; data BLOB; records the related row (the store's bindValue maps an FHURI to it).
enum class FHSQLValueKind { Number, String, Date, Data, Record };

// How the store maps a key path to SQL: an SQL expression (a column, maybe of a joined
// table; the store registers the joins itself when asked) and how a constant compared with
// it becomes an SQL value (dates to REAL seconds, booleans to 0/1, a record URI to its
// row id ...). nullopt from the resolver or from bindValue: that part cannot run in SQL.
//
// The SQL means what the in-memory evaluation means only when the column compares as the
// values do: BINARY collation for text, and one kind of value per column. Give `kind` where
// the model knows it: a constant of another kind then differs from every stored value, so the
// comparison is settled without a parameter (and without SQLite's affinity conversions, which
// would make the text '1' equal to the integer 1). An empty bindValue binds the constant by
// its own kind as listed above and refuses record URIs, arrays and dictionaries.
// bindValue is never called with FHNull: NULL tests compile to IS NULL / IS NOT NULL.
struct FHSQLKeyPath {
  std::string expression;
  std::function<std::optional<FHValue>(const FHValue&)> bindValue;
  std::optional<FHSQLValueKind> kind = std::nullopt;
};
using FHSQLResolver = std::function<std::optional<FHSQLKeyPath>(const std::string& keyPath)>;

struct FHSQLFragment {
  std::string sql;                // uses ? placeholders only
  std::vector<FHValue> bindings;  // in the order of the ?s
};

class FHPredicateNode;  // the parsed tree (internal)

class FHPredicate {  // immutable; share it as std::shared_ptr<const FHPredicate>
 public:
  // nullptr and an assertion report (platform/FHReport.h) for a malformed format or
  // missing/extra arguments.
  static std::shared_ptr<const FHPredicate> predicateWithFormat(
      std::string_view format, std::vector<FHPredicateArgument> arguments = {});
  // A predicate that is always true, or always false.
  static std::shared_ptr<const FHPredicate> predicateWithValue(bool value);
  // Compounds; a null member gives nullptr and an assertion report. AND of none is true, OR of
  // none is false.
  static std::shared_ptr<const FHPredicate> andPredicateWithSubpredicates(
      std::vector<std::shared_ptr<const FHPredicate>> subpredicates);
  static std::shared_ptr<const FHPredicate> orPredicateWithSubpredicates(
      std::vector<std::shared_ptr<const FHPredicate>> subpredicates);
  static std::shared_ptr<const FHPredicate> notPredicateWithSubpredicate(
      std::shared_ptr<const FHPredicate> subpredicate);

  bool evaluateWithObject(const FHPredicateSubject& subject) const;
  // The whole predicate as SQL, or nullopt when some part cannot be expressed (the store
  // then filters in memory): an unresolved key path, a refused binding, [c]/[d] on text, two
  // key paths compared, or a predicate nested deeper than 16 levels or longer than 400 terms,
  // which SQLite's parser would refuse. The condition never yields NULL, so the store may
  // combine it with its own terms by AND, OR or NOT.
  std::optional<FHSQLFragment> sqlWithResolver(const FHSQLResolver& resolver) const;
  // Every key path the predicate reads, each once, in order of first appearance.
  std::vector<std::string> keyPaths() const;
  // For a predicate that is one equality of a key path with a constant, a key path IN a
  // collection, or an OR of such ("(remoteID == %@) OR (clientID == %@)"): the (key path,
  // constant) pairs, which together select exactly what the predicate selects. nullopt for
  // any other shape.
  std::optional<std::vector<std::pair<std::string, FHValue>>> equalityTerms() const;
  std::string predicateFormat() const;  // a canonical text form, for logs and tests

  // Internal: predicates are made by the factories above.
  explicit FHPredicate(std::shared_ptr<const FHPredicateNode> root);
  const std::shared_ptr<const FHPredicateNode>& root() const { return root_; }

 private:
  std::shared_ptr<const FHPredicateNode> root_;
};

using FHPredicateRef = std::shared_ptr<const FHPredicate>;
