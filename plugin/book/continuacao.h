// Headings that follow their lines: a list under a heading that runs onto a new page repeats the
// heading there, after the page header, with " (continuação)".
#pragma once

class TkTribORLivroApuracaoICMSRJ;

// FTipoCabecalho while a state's table or obligation list prints: its title is repeated.
inline constexpr int kCabecalhoTabelaUF = 10;
// FTipoCabecalho while a block of the summary prints: its title, captions and rule are repeated.
inline constexpr int kCabecalhoBlocoResumo = 8;

// Prints the title of the list in progress (the current "pTipoResumo") followed by
// " (continuação)", and with `comLegendas` the summary's captions and rule under it. The texts of
// the line about to print are set already: they are kept and put back.
void RepetirTituloContinuado(TkTribORLivroApuracaoICMSRJ& r, bool comLegendas);
