#include "fiscal/seed.h"

#include <algorithm>
#include <vector>

namespace {

// One line per operation of the table: the three last digits, the description and the first
// digits under which the code exists (1/2/3 entries, 5/6/7 outputs).
struct LinhaCfop {
  const char* Final;
  const char* Descricao;
  const char* Grupos;
};

constexpr LinhaCfop kEntradas[] = {
    {"101", "Compra para industrialização ou produção rural", "123"},
    {"102", "Compra para comercialização", "123"},
    {"111",
     "Compra para industrialização de mercadoria recebida anteriormente em consignação industrial",
     "12"},
    {"113",
     "Compra para comercialização, de mercadoria recebida anteriormente em consignação mercantil",
     "12"},
    {"116",
     "Compra para industrialização ou produção rural originada de encomenda para recebimento "
     "futuro",
     "12"},
    {"117", "Compra para comercialização originada de encomenda para recebimento futuro", "12"},
    {"118",
     "Compra de mercadoria para comercialização pelo adquirente originário, entregue pelo vendedor "
     "remetente ao destinatário, em venda à ordem",
     "12"},
    {"120", "Compra para industrialização, em venda à ordem, já recebida do vendedor remetente",
     "12"},
    {"121", "Compra para comercialização, em venda à ordem, já recebida do vendedor remetente",
     "12"},
    {"122",
     "Compra para industrialização em que a mercadoria foi remetida pelo fornecedor ao "
     "industrializador sem transitar pelo estabelecimento adquirente",
     "12"},
    {"124", "Industrialização efetuada por outra empresa", "12"},
    {"125",
     "Industrialização efetuada por outra empresa quando a mercadoria remetida para utilização no "
     "processo de industrialização não transitou pelo estabelecimento adquirente da mercadoria",
     "12"},
    {"126", "Compra para utilização na prestação de serviço sujeita ao ICMS", "123"},
    {"127", "Compra para industrialização sob o regime de \"drawback\"", "3"},
    {"128", "Compra para utilização na prestação de serviço sujeita ao ISSQN", "123"},
    {"151", "Transferência para industrialização ou produção rural", "12"},
    {"152", "Transferência para comercialização", "12"},
    {"153", "Transferência de energia elétrica para distribuição", "12"},
    {"154", "Transferência para utilização na prestação de serviço", "12"},
    {"201", "Devolução de venda de produção do estabelecimento", "123"},
    {"202", "Devolução de venda de mercadoria adquirida ou recebida de terceiros", "123"},
    {"203",
     "Devolução de venda de produção do estabelecimento, destinada à Zona Franca de Manaus ou "
     "Áreas de Livre Comércio",
     "12"},
    {"204",
     "Devolução de venda de mercadoria adquirida ou recebida de terceiros, destinada à Zona Franca "
     "de Manaus ou Áreas de Livre Comércio",
     "12"},
    {"205", "Anulação de valor relativo à prestação de serviço de comunicação", "123"},
    {"206", "Anulação de valor relativo à prestação de serviço de transporte", "123"},
    {"207", "Anulação de valor relativo à venda de energia elétrica", "123"},
    {"208", "Devolução de produção do estabelecimento, remetida em transferência", "12"},
    {"209", "Devolução de mercadoria adquirida ou recebida de terceiros, remetida em transferência",
     "12"},
    {"211", "Devolução de venda de produção do estabelecimento sob o regime de \"drawback\"", "3"},
    {"251", "Compra de energia elétrica para distribuição ou comercialização", "123"},
    {"252", "Compra de energia elétrica por estabelecimento industrial", "12"},
    {"253", "Compra de energia elétrica por estabelecimento comercial", "12"},
    {"254", "Compra de energia elétrica por estabelecimento prestador de serviço de transporte",
     "12"},
    {"255", "Compra de energia elétrica por estabelecimento prestador de serviço de comunicação",
     "12"},
    {"256", "Compra de energia elétrica por estabelecimento de produtor rural", "12"},
    {"257", "Compra de energia elétrica para consumo por demanda contratada", "12"},
    {"301", "Aquisição de serviço de comunicação para execução de serviço da mesma natureza",
     "123"},
    {"302", "Aquisição de serviço de comunicação por estabelecimento industrial", "12"},
    {"303", "Aquisição de serviço de comunicação por estabelecimento comercial", "12"},
    {"304",
     "Aquisição de serviço de comunicação por estabelecimento de prestador de serviço de "
     "transporte",
     "12"},
    {"305",
     "Aquisição de serviço de comunicação por estabelecimento de geradora ou de distribuidora de "
     "energia elétrica",
     "12"},
    {"306", "Aquisição de serviço de comunicação por estabelecimento de produtor rural", "12"},
    {"351", "Aquisição de serviço de transporte para execução de serviço da mesma natureza", "123"},
    {"352", "Aquisição de serviço de transporte por estabelecimento industrial", "123"},
    {"353", "Aquisição de serviço de transporte por estabelecimento comercial", "123"},
    {"354",
     "Aquisição de serviço de transporte por estabelecimento de prestador de serviço de "
     "comunicação",
     "123"},
    {"355",
     "Aquisição de serviço de transporte por estabelecimento de geradora ou de distribuidora de "
     "energia elétrica",
     "123"},
    {"356", "Aquisição de serviço de transporte por estabelecimento de produtor rural", "123"},
    {"360",
     "Aquisição de serviço de transporte por contribuinte substituto em relação ao serviço de "
     "transporte",
     "12"},
    {"401",
     "Compra para industrialização ou produção rural em operação com mercadoria sujeita ao regime "
     "de substituição tributária",
     "12"},
    {"403",
     "Compra para comercialização em operação com mercadoria sujeita ao regime de substituição "
     "tributária",
     "12"},
    {"406",
     "Compra de bem para o ativo imobilizado cuja mercadoria está sujeita ao regime de "
     "substituição tributária",
     "12"},
    {"407",
     "Compra de mercadoria para uso ou consumo cuja mercadoria está sujeita ao regime de "
     "substituição tributária",
     "12"},
    {"408",
     "Transferência para industrialização ou produção rural em operação com mercadoria sujeita ao "
     "regime de substituição tributária",
     "12"},
    {"409",
     "Transferência para comercialização em operação com mercadoria sujeita ao regime de "
     "substituição tributária",
     "12"},
    {"410",
     "Devolução de venda de produção do estabelecimento em operação com produto sujeito ao regime "
     "de substituição tributária",
     "12"},
    {"411",
     "Devolução de venda de mercadoria adquirida ou recebida de terceiros em operação com "
     "mercadoria sujeita ao regime de substituição tributária",
     "12"},
    {"414",
     "Retorno de produção do estabelecimento, remetida para venda fora do estabelecimento em "
     "operação com produto sujeito ao regime de substituição tributária",
     "12"},
    {"415",
     "Retorno de mercadoria adquirida ou recebida de terceiros, remetida para venda fora do "
     "estabelecimento em operação com mercadoria sujeita ao regime de substituição tributária",
     "12"},
    {"451", "Retorno de animal do estabelecimento produtor", "12"},
    {"452", "Retorno de insumo não utilizado na produção", "12"},
    {"501", "Entrada de mercadoria recebida com fim específico de exportação", "12"},
    {"503",
     "Entrada decorrente de devolução de produto remetido com fim específico de exportação, de "
     "produção do estabelecimento",
     "123"},
    {"504",
     "Entrada decorrente de devolução de mercadoria remetida com fim específico de exportação, "
     "adquirida ou recebida de terceiros",
     "12"},
    {"505",
     "Entrada decorrente de devolução de mercadorias remetidas para formação de lote de "
     "exportação, de produtos industrializados ou produzidos pelo próprio estabelecimento",
     "12"},
    {"506",
     "Entrada decorrente de devolução de mercadorias, adquiridas ou recebidas de terceiros, "
     "remetidas para formação de lote de exportação",
     "12"},
    {"551", "Compra de bem para o ativo imobilizado", "123"},
    {"552", "Transferência de bem do ativo imobilizado", "12"},
    {"553", "Devolução de venda de bem do ativo imobilizado", "123"},
    {"554", "Retorno de bem do ativo imobilizado remetido para uso fora do estabelecimento", "12"},
    {"555", "Entrada de bem do ativo imobilizado de terceiro, remetido para uso no estabelecimento",
     "12"},
    {"556", "Compra de material para uso ou consumo", "123"},
    {"557", "Transferência de material para uso ou consumo", "12"},
    {"601", "Recebimento, por transferência, de crédito de ICMS", "1"},
    {"602",
     "Recebimento, por transferência, de saldo credor do ICMS, de outro estabelecimento da mesma "
     "empresa, para compensação de saldo devedor do imposto",
     "1"},
    {"603", "Ressarcimento de ICMS retido por substituição tributária", "12"},
    {"604", "Lançamento do crédito relativo à compra de bem para o ativo imobilizado", "1"},
    {"605",
     "Recebimento, por transferência, de saldo devedor do ICMS de outro estabelecimento da mesma "
     "empresa",
     "1"},
    {"651", "Compra de combustível ou lubrificante para industrialização subsequente", "123"},
    {"652", "Compra de combustível ou lubrificante para comercialização", "123"},
    {"653", "Compra de combustível ou lubrificante por consumidor ou usuário final", "123"},
    {"658", "Transferência de combustível ou lubrificante para industrialização", "12"},
    {"659", "Transferência de combustível ou lubrificante para comercialização", "12"},
    {"660",
     "Devolução de venda de combustível ou lubrificante destinado à industrialização subsequente",
     "12"},
    {"661", "Devolução de venda de combustível ou lubrificante destinado à comercialização", "12"},
    {"662",
     "Devolução de venda de combustível ou lubrificante destinado a consumidor ou usuário final",
     "12"},
    {"663", "Entrada de combustível ou lubrificante para armazenagem", "12"},
    {"664", "Retorno de combustível ou lubrificante remetido para armazenagem", "12"},
    {"901", "Entrada para industrialização por encomenda", "12"},
    {"902", "Retorno de mercadoria remetida para industrialização por encomenda", "12"},
    {"903",
     "Entrada de mercadoria remetida para industrialização e não aplicada no referido processo",
     "12"},
    {"904", "Retorno de remessa para venda fora do estabelecimento", "12"},
    {"905", "Entrada de mercadoria recebida para depósito em depósito fechado ou armazém geral",
     "12"},
    {"906", "Retorno de mercadoria remetida para depósito fechado ou armazém geral", "12"},
    {"907", "Retorno simbólico de mercadoria remetida para depósito fechado ou armazém geral",
     "12"},
    {"908", "Entrada de bem por conta de contrato de comodato", "12"},
    {"909", "Retorno de bem remetido por conta de contrato de comodato", "12"},
    {"910", "Entrada de bonificação, doação ou brinde", "12"},
    {"911", "Entrada de amostra grátis", "12"},
    {"912", "Entrada de mercadoria ou bem recebido para demonstração", "12"},
    {"913", "Retorno de mercadoria ou bem remetido para demonstração", "12"},
    {"914", "Retorno de mercadoria ou bem remetido para exposição ou feira", "12"},
    {"915", "Entrada de mercadoria ou bem recebido para conserto ou reparo", "12"},
    {"916", "Retorno de mercadoria ou bem remetido para conserto ou reparo", "12"},
    {"917", "Entrada de mercadoria recebida em consignação mercantil ou industrial", "12"},
    {"918", "Devolução de mercadoria remetida em consignação mercantil ou industrial", "12"},
    {"919",
     "Devolução simbólica de mercadoria vendida ou utilizada em processo industrial, remetida "
     "anteriormente em consignação mercantil ou industrial",
     "12"},
    {"920", "Entrada de vasilhame ou sacaria", "12"},
    {"921", "Retorno de vasilhame ou sacaria", "12"},
    {"922",
     "Lançamento efetuado a título de simples faturamento decorrente de compra para recebimento "
     "futuro",
     "12"},
    {"923", "Entrada de mercadoria recebida do vendedor remetente, em venda à ordem", "12"},
    {"924",
     "Entrada para industrialização por conta e ordem do adquirente da mercadoria, quando esta não "
     "transitar pelo estabelecimento do adquirente",
     "12"},
    {"925",
     "Retorno de mercadoria remetida para industrialização por conta e ordem do adquirente da "
     "mercadoria, quando esta não transitar pelo estabelecimento do adquirente",
     "12"},
    {"926",
     "Lançamento efetuado a título de reclassificação de mercadoria decorrente de formação de kit "
     "ou de sua desagregação",
     "1"},
    {"930",
     "Lançamento efetuado a título de entrada de bem sob amparo de regime especial aduaneiro de "
     "admissão temporária",
     "3"},
    {"931",
     "Lançamento efetuado pelo tomador do serviço de transporte quando a responsabilidade de "
     "retenção do imposto for atribuída ao remetente ou alienante da mercadoria, pelo serviço de "
     "transporte realizado por transportador autônomo ou por transportador não inscrito na unidade "
     "da Federação onde iniciado o serviço",
     "12"},
    {"932",
     "Aquisição de serviço de transporte iniciado em unidade da Federação diversa daquela onde "
     "inscrito o prestador",
     "12"},
    {"933", "Aquisição de serviço tributado pelo ISSQN", "12"},
    {"934", "Entrada simbólica de mercadoria recebida para depósito fechado ou armazém geral",
     "12"},
    {"949", "Outra entrada de mercadoria ou prestação de serviço não especificada", "123"},
};

constexpr LinhaCfop kSaidas[] = {
    {"101", "Venda de produção do estabelecimento", "567"},
    {"102", "Venda de mercadoria adquirida ou recebida de terceiros", "567"},
    {"103", "Venda de produção do estabelecimento, efetuada fora do estabelecimento", "56"},
    {"104",
     "Venda de mercadoria adquirida ou recebida de terceiros, efetuada fora do estabelecimento",
     "56"},
    {"105", "Venda de produção do estabelecimento que não deva por ele transitar", "567"},
    {"106",
     "Venda de mercadoria adquirida ou recebida de terceiros, que não deva por ele transitar",
     "567"},
    {"107", "Venda de produção do estabelecimento, destinada a não contribuinte", "6"},
    {"108", "Venda de mercadoria adquirida ou recebida de terceiros, destinada a não contribuinte",
     "6"},
    {"109",
     "Venda de produção do estabelecimento, destinada à Zona Franca de Manaus ou Áreas de Livre "
     "Comércio",
     "56"},
    {"110",
     "Venda de mercadoria adquirida ou recebida de terceiros, destinada à Zona Franca de Manaus ou "
     "Áreas de Livre Comércio",
     "56"},
    {"111", "Venda de produção do estabelecimento remetida anteriormente em consignação industrial",
     "56"},
    {"112",
     "Venda de mercadoria adquirida ou recebida de terceiros remetida anteriormente em consignação "
     "industrial",
     "56"},
    {"113", "Venda de produção do estabelecimento remetida anteriormente em consignação mercantil",
     "56"},
    {"114",
     "Venda de mercadoria adquirida ou recebida de terceiros remetida anteriormente em consignação "
     "mercantil",
     "56"},
    {"115",
     "Venda de mercadoria adquirida ou recebida de terceiros, recebida anteriormente em "
     "consignação mercantil",
     "56"},
    {"116", "Venda de produção do estabelecimento originada de encomenda para entrega futura",
     "56"},
    {"117",
     "Venda de mercadoria adquirida ou recebida de terceiros, originada de encomenda para entrega "
     "futura",
     "56"},
    {"118",
     "Venda de produção do estabelecimento entregue ao destinatário por conta e ordem do "
     "adquirente originário, em venda à ordem",
     "56"},
    {"119",
     "Venda de mercadoria adquirida ou recebida de terceiros entregue ao destinatário por conta e "
     "ordem do adquirente originário, em venda à ordem",
     "56"},
    {"120",
     "Venda de mercadoria adquirida ou recebida de terceiros entregue ao destinatário pelo "
     "vendedor remetente, em venda à ordem",
     "56"},
    {"122",
     "Venda de produção do estabelecimento remetida para industrialização, por conta e ordem do "
     "adquirente, sem transitar pelo estabelecimento do adquirente",
     "56"},
    {"123",
     "Venda de mercadoria adquirida ou recebida de terceiros remetida para industrialização, por "
     "conta e ordem do adquirente, sem transitar pelo estabelecimento do adquirente",
     "56"},
    {"124", "Industrialização efetuada para outra empresa", "56"},
    {"125",
     "Industrialização efetuada para outra empresa quando a mercadoria recebida para utilização no "
     "processo de industrialização não transitar pelo estabelecimento adquirente da mercadoria",
     "56"},
    {"127", "Venda de produção do estabelecimento sob o regime de \"drawback\"", "7"},
    {"151", "Transferência de produção do estabelecimento", "56"},
    {"152", "Transferência de mercadoria adquirida ou recebida de terceiros", "56"},
    {"153", "Transferência de energia elétrica", "56"},
    {"155", "Transferência de produção do estabelecimento, que não deva por ele transitar", "56"},
    {"156",
     "Transferência de mercadoria adquirida ou recebida de terceiros, que não deva por ele "
     "transitar",
     "56"},
    {"201", "Devolução de compra para industrialização ou produção rural", "567"},
    {"202", "Devolução de compra para comercialização", "567"},
    {"205", "Anulação de valor relativo a aquisição de serviço de comunicação", "567"},
    {"206", "Anulação de valor relativo a aquisição de serviço de transporte", "567"},
    {"207", "Anulação de valor relativo à compra de energia elétrica", "567"},
    {"208",
     "Devolução de mercadoria recebida em transferência para industrialização ou produção rural",
     "56"},
    {"209", "Devolução de mercadoria recebida em transferência para comercialização", "56"},
    {"210", "Devolução de compra para utilização na prestação de serviço", "567"},
    {"211", "Devolução de compras para industrialização sob o regime de \"drawback\"", "7"},
    {"251", "Venda de energia elétrica para distribuição ou comercialização", "567"},
    {"252", "Venda de energia elétrica para estabelecimento industrial", "56"},
    {"253", "Venda de energia elétrica para estabelecimento comercial", "56"},
    {"254", "Venda de energia elétrica para estabelecimento prestador de serviço de transporte",
     "56"},
    {"255", "Venda de energia elétrica para estabelecimento prestador de serviço de comunicação",
     "56"},
    {"256", "Venda de energia elétrica para estabelecimento de produtor rural", "56"},
    {"257", "Venda de energia elétrica para consumo por demanda contratada", "56"},
    {"258", "Venda de energia elétrica a não contribuinte", "56"},
    {"301", "Prestação de serviço de comunicação para execução de serviço da mesma natureza",
     "567"},
    {"302", "Prestação de serviço de comunicação a estabelecimento industrial", "56"},
    {"303", "Prestação de serviço de comunicação a estabelecimento comercial", "56"},
    {"304",
     "Prestação de serviço de comunicação a estabelecimento de prestador de serviço de transporte",
     "56"},
    {"305",
     "Prestação de serviço de comunicação a estabelecimento de geradora ou de distribuidora de "
     "energia elétrica",
     "56"},
    {"306", "Prestação de serviço de comunicação a estabelecimento de produtor rural", "56"},
    {"307", "Prestação de serviço de comunicação a não contribuinte", "56"},
    {"351", "Prestação de serviço de transporte para execução de serviço da mesma natureza", "56"},
    {"352", "Prestação de serviço de transporte a estabelecimento industrial", "56"},
    {"353", "Prestação de serviço de transporte a estabelecimento comercial", "56"},
    {"354",
     "Prestação de serviço de transporte a estabelecimento de prestador de serviço de comunicação",
     "56"},
    {"355",
     "Prestação de serviço de transporte a estabelecimento de geradora ou de distribuidora de "
     "energia elétrica",
     "56"},
    {"356", "Prestação de serviço de transporte a estabelecimento de produtor rural", "56"},
    {"357", "Prestação de serviço de transporte a não contribuinte", "56"},
    {"358", "Prestação de serviço de transporte", "7"},
    {"359",
     "Prestação de serviço de transporte a contribuinte ou a não contribuinte quando a mercadoria "
     "transportada está dispensada de emissão de nota fiscal",
     "56"},
    {"360",
     "Prestação de serviço de transporte a contribuinte substituto em relação ao serviço de "
     "transporte",
     "56"},
    {"401",
     "Venda de produção do estabelecimento em operação com produto sujeito ao regime de "
     "substituição tributária, na condição de contribuinte substituto",
     "56"},
    {"402",
     "Venda de produção do estabelecimento de produto sujeito ao regime de substituição "
     "tributária, em operação entre contribuintes substitutos do mesmo produto",
     "56"},
    {"403",
     "Venda de mercadoria adquirida ou recebida de terceiros em operação com mercadoria sujeita ao "
     "regime de substituição tributária, na condição de contribuinte substituto",
     "56"},
    {"404",
     "Venda de mercadoria sujeita ao regime de substituição tributária, cujo imposto já tenha sido "
     "retido anteriormente",
     "6"},
    {"405",
     "Venda de mercadoria adquirida ou recebida de terceiros em operação com mercadoria sujeita ao "
     "regime de substituição tributária, na condição de contribuinte substituído",
     "5"},
    {"408",
     "Transferência de produção do estabelecimento em operação com produto sujeito ao regime de "
     "substituição tributária",
     "56"},
    {"409",
     "Transferência de mercadoria adquirida ou recebida de terceiros em operação com mercadoria "
     "sujeita ao regime de substituição tributária",
     "56"},
    {"410",
     "Devolução de compra para industrialização ou produção rural em operação com mercadoria "
     "sujeita ao regime de substituição tributária",
     "56"},
    {"411",
     "Devolução de compra para comercialização em operação com mercadoria sujeita ao regime de "
     "substituição tributária",
     "56"},
    {"412",
     "Devolução de bem do ativo imobilizado, em operação com mercadoria sujeita ao regime de "
     "substituição tributária",
     "56"},
    {"413",
     "Devolução de mercadoria destinada ao uso ou consumo, em operação com mercadoria sujeita ao "
     "regime de substituição tributária",
     "56"},
    {"414",
     "Remessa de produção do estabelecimento para venda fora do estabelecimento em operação com "
     "produto sujeito ao regime de substituição tributária",
     "56"},
    {"415",
     "Remessa de mercadoria adquirida ou recebida de terceiros para venda fora do estabelecimento, "
     "em operação com mercadoria sujeita ao regime de substituição tributária",
     "56"},
    {"451", "Remessa de animal e de insumo para estabelecimento produtor", "5"},
    {"501", "Remessa de produção do estabelecimento, com fim específico de exportação", "56"},
    {"501", "Exportação de mercadorias recebidas com fim específico de exportação", "7"},
    {"502",
     "Remessa de mercadoria adquirida ou recebida de terceiros, com fim específico de exportação",
     "56"},
    {"503", "Devolução de mercadoria recebida com fim específico de exportação", "56"},
    {"504",
     "Remessa de mercadorias para formação de lote de exportação, de produtos industrializados ou "
     "produzidos pelo próprio estabelecimento",
     "56"},
    {"505",
     "Remessa de mercadorias, adquiridas ou recebidas de terceiros, para formação de lote de "
     "exportação",
     "56"},
    {"551", "Venda de bem do ativo imobilizado", "567"},
    {"552", "Transferência de bem do ativo imobilizado", "56"},
    {"553", "Devolução de compra de bem para o ativo imobilizado", "567"},
    {"554", "Remessa de bem do ativo imobilizado para uso fora do estabelecimento", "56"},
    {"555",
     "Devolução de bem do ativo imobilizado de terceiro, recebido para uso no estabelecimento",
     "56"},
    {"556", "Devolução de compra de material de uso ou consumo", "567"},
    {"557", "Transferência de material de uso ou consumo", "56"},
    {"601", "Transferência de crédito de ICMS acumulado", "5"},
    {"602",
     "Transferência de saldo credor do ICMS, para outro estabelecimento da mesma empresa, "
     "destinado à compensação de saldo devedor do ICMS",
     "5"},
    {"603", "Ressarcimento de ICMS retido por substituição tributária", "56"},
    {"605", "Transferência de saldo devedor do ICMS de outro estabelecimento da mesma empresa",
     "5"},
    {"606", "Utilização de saldo credor do ICMS para extinção por compensação de débitos fiscais",
     "5"},
    {"651",
     "Venda de combustível ou lubrificante de produção do estabelecimento destinado à "
     "industrialização subsequente",
     "567"},
    {"652",
     "Venda de combustível ou lubrificante de produção do estabelecimento destinado à "
     "comercialização",
     "56"},
    {"653",
     "Venda de combustível ou lubrificante de produção do estabelecimento destinado a consumidor "
     "ou usuário final",
     "56"},
    {"654",
     "Venda de combustível ou lubrificante adquirido ou recebido de terceiros destinado à "
     "industrialização subsequente",
     "567"},
    {"655",
     "Venda de combustível ou lubrificante adquirido ou recebido de terceiros destinado à "
     "comercialização",
     "56"},
    {"656",
     "Venda de combustível ou lubrificante adquirido ou recebido de terceiros destinado a "
     "consumidor ou usuário final",
     "56"},
    {"657",
     "Remessa de combustível ou lubrificante adquirido ou recebido de terceiros para venda fora do "
     "estabelecimento",
     "56"},
    {"658", "Transferência de combustível ou lubrificante de produção do estabelecimento", "56"},
    {"659", "Transferência de combustível ou lubrificante adquirido ou recebido de terceiros",
     "56"},
    {"660",
     "Devolução de compra de combustível ou lubrificante adquirido para industrialização "
     "subsequente",
     "56"},
    {"661", "Devolução de compra de combustível ou lubrificante adquirido para comercialização",
     "56"},
    {"662",
     "Devolução de compra de combustível ou lubrificante adquirido por consumidor ou usuário final",
     "56"},
    {"663", "Remessa para armazenagem de combustível ou lubrificante", "56"},
    {"664", "Retorno de combustível ou lubrificante recebido para armazenagem", "56"},
    {"665", "Retorno simbólico de combustível ou lubrificante recebido para armazenagem", "56"},
    {"666",
     "Remessa por conta e ordem de terceiros de combustível ou lubrificante recebido para "
     "armazenagem",
     "56"},
    {"667",
     "Venda de combustível ou lubrificante a consumidor ou usuário final estabelecido em outra "
     "unidade da Federação",
     "567"},
    {"901", "Remessa para industrialização por encomenda", "56"},
    {"902", "Retorno de mercadoria utilizada na industrialização por encomenda", "56"},
    {"903",
     "Retorno de mercadoria recebida para industrialização e não aplicada no referido processo",
     "56"},
    {"904", "Remessa para venda fora do estabelecimento", "56"},
    {"905", "Remessa para depósito fechado ou armazém geral", "56"},
    {"906", "Retorno de mercadoria depositada em depósito fechado ou armazém geral", "56"},
    {"907", "Retorno simbólico de mercadoria depositada em depósito fechado ou armazém geral",
     "56"},
    {"908", "Remessa de bem por conta de contrato de comodato", "56"},
    {"909", "Retorno de bem recebido por conta de contrato de comodato", "56"},
    {"910", "Remessa em bonificação, doação ou brinde", "56"},
    {"911", "Remessa de amostra grátis", "56"},
    {"912", "Remessa de mercadoria ou bem para demonstração", "56"},
    {"913", "Retorno de mercadoria ou bem recebido para demonstração", "56"},
    {"914", "Remessa de mercadoria ou bem para exposição ou feira", "56"},
    {"915", "Remessa de mercadoria ou bem para conserto ou reparo", "56"},
    {"916", "Retorno de mercadoria ou bem recebido para conserto ou reparo", "56"},
    {"917", "Remessa de mercadoria em consignação mercantil ou industrial", "56"},
    {"918", "Devolução de mercadoria recebida em consignação mercantil ou industrial", "56"},
    {"919",
     "Devolução simbólica de mercadoria vendida ou utilizada em processo industrial, recebida "
     "anteriormente em consignação mercantil ou industrial",
     "56"},
    {"920", "Remessa de vasilhame ou sacaria", "56"},
    {"921", "Devolução de vasilhame ou sacaria", "56"},
    {"922",
     "Lançamento efetuado a título de simples faturamento decorrente de venda para entrega futura",
     "56"},
    {"923",
     "Remessa de mercadoria por conta e ordem de terceiros, em venda à ordem ou em operações com "
     "armazém geral ou depósito fechado",
     "56"},
    {"924",
     "Remessa para industrialização por conta e ordem do adquirente da mercadoria, quando esta não "
     "transitar pelo estabelecimento do adquirente",
     "56"},
    {"925",
     "Retorno de mercadoria recebida para industrialização por conta e ordem do adquirente da "
     "mercadoria, quando aquela não transitar pelo estabelecimento do adquirente",
     "56"},
    {"926",
     "Lançamento efetuado a título de reclassificação de mercadoria decorrente de formação de kit "
     "ou de sua desagregação",
     "5"},
    {"927",
     "Lançamento efetuado a título de baixa de estoque decorrente de perda, roubo ou deterioração",
     "5"},
    {"928",
     "Lançamento efetuado a título de baixa de estoque decorrente do encerramento da atividade da "
     "empresa",
     "5"},
    {"929",
     "Lançamento efetuado em decorrência de emissão de documento fiscal relativo a operação ou "
     "prestação também registrada em equipamento Emissor de Cupom Fiscal - ECF",
     "56"},
    {"930",
     "Lançamento efetuado a título de devolução de bem cuja entrada tenha ocorrido sob amparo de "
     "regime especial aduaneiro de admissão temporária",
     "7"},
    {"931",
     "Lançamento efetuado em decorrência da responsabilidade de retenção do imposto por "
     "substituição tributária, atribuída ao remetente ou alienante da mercadoria, pelo serviço de "
     "transporte realizado por transportador autônomo ou por transportador não inscrito na unidade "
     "da Federação onde iniciado o serviço",
     "56"},
    {"932",
     "Prestação de serviço de transporte iniciada em unidade da Federação diversa daquela onde "
     "inscrito o prestador",
     "56"},
    {"933", "Prestação de serviço tributado pelo ISSQN", "56"},
    {"934", "Remessa simbólica de mercadoria depositada em armazém geral ou depósito fechado",
     "56"},
    {"949", "Outra saída de mercadoria ou prestação de serviço não especificado", "567"},
};

constexpr EstadoBrasil kEstados[] = {
    {"AC", "Acre", 12},
    {"AL", "Alagoas", 27},
    {"AM", "Amazonas", 13},
    {"AP", "Amapá", 16},
    {"BA", "Bahia", 29},
    {"CE", "Ceará", 23},
    {"DF", "Distrito Federal", 53},
    {"ES", "Espírito Santo", 32},
    {"GO", "Goiás", 52},
    {"MA", "Maranhão", 21},
    {"MG", "Minas Gerais", 31},
    {"MS", "Mato Grosso do Sul", 50},
    {"MT", "Mato Grosso", 51},
    {"PA", "Pará", 15},
    {"PB", "Paraíba", 25},
    {"PE", "Pernambuco", 26},
    {"PI", "Piauí", 22},
    {"PR", "Paraná", 41},
    {"RJ", "Rio de Janeiro", 33},
    {"RN", "Rio Grande do Norte", 24},
    {"RO", "Rondônia", 11},
    {"RR", "Roraima", 14},
    {"RS", "Rio Grande do Sul", 43},
    {"SC", "Santa Catarina", 42},
    {"SE", "Sergipe", 28},
    {"SP", "São Paulo", 35},
    {"TO", "Tocantins", 17},
};

std::vector<CfopOficial> Expandir() {
  std::vector<CfopOficial> out;
  auto add = [&](const LinhaCfop* b, const LinhaCfop* e) {
    for (const LinhaCfop* l = b; l != e; ++l)
      for (const char* g = l->Grupos; *g; ++g)
        out.push_back({std::string(1, *g) + l->Final, l->Descricao});
  };
  add(std::begin(kEntradas), std::end(kEntradas));
  add(std::begin(kSaidas), std::end(kSaidas));
  std::sort(out.begin(), out.end(),
            [](const CfopOficial& a, const CfopOficial& b) { return a.Codigo < b.Codigo; });
  return out;
}

}  // namespace

std::span<const CfopOficial> TabelaCFOP() {
  static const std::vector<CfopOficial> tabela = Expandir();
  return tabela;
}

std::span<const EstadoBrasil> TabelaEstados() {
  return kEstados;
}

void CarregarDadosIniciais(Banco& banco) {
  auto cfop = banco.Conexao().Preparar("insert into CFOP (CODIGOCFOP, DESCRCFOP) values (?, ?)");
  for (const auto& c : TabelaCFOP()) {
    cfop->Vincular({c.Codigo, c.Descricao});
    cfop->Executar();
  }
  auto uf = banco.Conexao().Preparar(
      "insert into ESTADO (SIGLAESTADO, NOMEESTADO, CODIGOIBGE, ESTADOBRASIL) values (?, ?, ?, ?)");
  for (const auto& e : TabelaEstados()) {
    uf->Vincular({std::string(e.Sigla), std::string(e.Nome), static_cast<int64_t>(e.CodigoIBGE),
                  std::string("1")});
    uf->Executar();
  }
  uf->Vincular({std::string("EX"), std::string("Exterior"), TkVariant(), std::string("0")});
  uf->Executar();
}
