// The five amounts of a CFOP line or total, summed as doubles at full precision.
#pragma once

struct TRecTotal {
  double ValorContabil = 0.0;
  double BaseCalculo = 0.0;
  double ValorImposto = 0.0;
  double Isentas = 0.0;
  double Outras = 0.0;
};

void ZerarTotal(TRecTotal& total);
void SomarTotal(TRecTotal& destino, const TRecTotal& valor);
// True when the five fields, added left to right in field order, are strictly positive.
bool TemValor(const TRecTotal& total);
