// Report modules of the opening and closing terms.
#pragma once

#include <string>

#include "host/modules.h"

// Class names of the two terms modules: the plain model and the framed, larger graphic model.
inline constexpr const char* kClasseTermoAbertEncer = "kTribRRTermoAbertEncer";
inline constexpr const char* kClasseTermoAbertEncerGrafico = "kTribRRTermoAbertEncerGrafico";

// Sections of the terms layouts (layouts/termo_abertura_encerramento*.json).
inline constexpr int kSecaoTermoTitulo = 1;         // page header: book, model, term title
inline constexpr int kSecaoTermoParagrafo = 2;      // a line of the term's paragraph
inline constexpr int kSecaoTermoIdentificacao = 3;  // caption and value
inline constexpr int kSecaoTermoEspaco = 4;         // blank line
inline constexpr int kSecaoTermoLocalData = 5;      // place and date
inline constexpr int kSecaoTermoAssinatura = 6;     // signature line, name, qualification
inline constexpr int kSecaoTermoFecho = 7;          // end of the term (closes the frame)

// A new terms module for one of the two class names, or null for any other name (caller owns it).
TkDMReport* CriarModuloTermo(const std::string& className);
