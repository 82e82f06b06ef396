# Tipos de sessão, predefinições de qualidade de imagem, onde um arquivo recebido foi salvo, erros em geral.

## Tipos de sessão
## Para que serve uma conexão.

kind-control = Controle remoto
kind-view = Ver tela
kind-files = Transferir arquivos
kind-console = Console
kind-ports = Redirecionamento de portas
kind-manage = Gerenciar conexões

## Predefinições de qualidade de imagem
## Nomes curtos e, depois, uma linha explicando cada um.

quality-auto = Automática
quality-smooth = Fluida
quality-balanced = Equilibrada
quality-sharp = Nítida
quality-saver = Economia de dados
quality-game = Jogos
quality-custom = Personalizada
quality-auto-hint = Adapta-se à rede conforme ela muda
quality-smooth-hint = Movimento fluido em primeiro lugar, detalhes em segundo
quality-balanced-hint = Um bom equilíbrio entre detalhes e movimento fluido
quality-sharp-hint = O máximo de detalhes, para texto e imagens estáticas
quality-saver-hint = Usa menos dados em conexões lentas ou limitadas
quality-game-hint = Menor atraso e alta taxa de quadros, para jogos
quality-custom-hint = Escolha você mesmo a resolução, a taxa de quadros e a taxa de bits

## Onde um arquivo recebido foi salvo
## Usado como $place em hp-file-received.

place-desktop = Mesa
place-downloads = Downloads

## Erros em geral

# Junta um erro à sua causa. $context: o que estava sendo feito; $cause: por que falhou.
error-cause = { $context }: { $cause }
error-internal = Erro interno
