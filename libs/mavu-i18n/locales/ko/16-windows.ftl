# Windows에 표시되는 프로그램, 서비스, 방화벽 규칙, 가상 디스플레이의 이름.

## Windows에 표시되는 이름

win-name-host = { brand }
win-name-service = { brand } 서비스
win-name-setup = { brand } 설치
win-service-description = 다른 기기에서 { brand }로 이 컴퓨터에 연결할 수 있게 합니다.
win-virtual-display = { brand } 가상 디스플레이
