/* The query language's grammar. An LALR(1) parser with a state stack of
   150 entries; a syntax error recovers at the start state and fails the
   parse with "(bad query)". */

%define api.pure full
%define api.prefix {qtree_yy}
%define api.token.prefix {TOK_}
%define api.value.type {hq4::qtree_token_value}
%parse-param {hq4::qtree_parse_state* ps}
%lex-param {hq4::qtree_parse_state* ps}

%code requires {
#include "querylib/qtree_parse.h"
}

%code {
#include <cstring>

/* One more than the deepest stack, since the parser finds it full only
   after storing the state that does not fit. */
#define YYINITDEPTH (hq4::QTREE_STACK_DEPTH + 1)
#define YYMAXDEPTH (hq4::QTREE_STACK_DEPTH + 1)

using hq4::qtree_yylex;
using namespace hq4;

static void qtree_yyerror(qtree_parse_state* ps, const char* message) {
    qtree_message(ps, std::strcmp(message, "memory exhausted") == 0 ? "Yacc stack overflow" : "Syntax error");
}

#define REQUIRE(node) do { if (!(node)) YYABORT; } while (0)
}

%token <text> WORD
%token SEP LPAREN RPAREN COLON LBRACKET SLASH DASH RBRACKET HASH OR AND NOT NEAR LT GT WITHIN

%left OR
%left AND

%type <node> query expr unary term prox seq atom word sep date
%type <text> field

%start top

%%

top: error { qtree_message(ps, "(bad query)"); YYABORT; }
   | query { }
   ;

query: expr { ps->root = qtree_make_root(ps, $1, nullptr); REQUIRE(ps->root); $$ = ps->root; }
     | expr HASH WORD { ps->root = qtree_make_root(ps, $1, $3); REQUIRE(ps->root); $$ = ps->root; }
     ;

expr: expr AND expr { $$ = qtree_combine(ps, QNODE_AND, $1, $3); REQUIRE($$); }
    | expr OR expr { $$ = qtree_combine(ps, QNODE_OR, $1, $3); REQUIRE($$); }
    | unary
    ;

unary: NOT term { $$ = qtree_make_node(ps, QNODE_NOT, $2); REQUIRE($$); }
     | term
     ;

term: LBRACKET date RBRACKET { $$ = $2; }
    | LBRACKET date DASH date RBRACKET { $$ = qtree_make_range(ps, $2, $4); REQUIRE($$); }
    | LBRACKET DASH date RBRACKET { $$ = qtree_make_range(ps, qtree_make_date_min(ps), $3); REQUIRE($$); }
    | LBRACKET date DASH RBRACKET { $$ = qtree_make_range(ps, $2, qtree_make_date_max(ps)); REQUIRE($$); }
    | field COLON unary { $$ = qtree_make_keyword(ps, $1, $3); REQUIRE($$); }
    | prox
    ;

within: WITHIN
      | NEAR NEAR
      ;

ltnear: LT NEAR
      ;

gtnear: GT NEAR
      ;

prox: prox LT seq { $$ = qtree_make_proximity(ps, QNODE_BEFORE, $1, $3, -1); REQUIRE($$); }
    | prox GT seq { $$ = qtree_make_proximity(ps, QNODE_BEFORE, $3, $1, -1); REQUIRE($$); }
    | prox ltnear seq { $$ = qtree_make_proximity(ps, QNODE_BEFORE, $1, $3, 10); REQUIRE($$); }
    | prox gtnear seq { $$ = qtree_make_proximity(ps, QNODE_BEFORE, $3, $1, 10); REQUIRE($$); }
    | prox within WORD seq {
          int distance = qtree_distance_value($3);
          qtree_forget(ps, $3);
          $$ = qtree_make_proximity(ps, QNODE_NEAR, $1, $4, distance);
          REQUIRE($$);
      }
    | prox NEAR seq { $$ = qtree_make_proximity(ps, QNODE_NEAR, $1, $3, 10); REQUIRE($$); }
    | seq
    ;

seq: sep atom { $$ = qtree_combine(ps, QNODE_PHRASE, $1, $2); REQUIRE($$); }
   | seq atom { $$ = qtree_combine(ps, QNODE_PHRASE, $1, $2); REQUIRE($$); }
   | seq sep { $$ = qtree_combine(ps, QNODE_PHRASE, $1, $2); REQUIRE($$); }
   | atom
   ;

atom: LPAREN expr RPAREN { $$ = $2; }
    | word
    ;

word: WORD { $$ = qtree_make_word(ps, $1); REQUIRE($$); }
    ;

sep: SEP { $$ = qtree_make_separator(ps); }
   ;

field: WORD { $$ = $1; }
     ;

date: WORD SLASH WORD SLASH WORD { $$ = qtree_make_date(ps, $1, $3, $5); REQUIRE($$); }
    ;

%%
