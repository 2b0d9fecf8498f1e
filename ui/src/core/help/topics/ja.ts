// 日本語のマニュアル。UI の用語は画面の表示どおり英語のまま、太字で示す。
import type { ManualTopic } from "../types";

export const JA_TOPICS: readonly ManualTopic[] = [
  {
    id: "overview",
    title: "マニュアルの概要",
    section: "start",
    summary: "Corvana の概要、最初の手順、このマニュアルの使い方を説明します。",
    keywords: "概要 はじめに linux スピーカー プロセッサー クロスオーバー チャンネルデバイダー",
    markdown: `# マニュアルの概要

Corvana は、Linux コンピューターとマルチチャンネルのオーディオインターフェースをスピーカープロセッサーとして使うためのアプリケーションです。**Canvas** 上に信号の流れ（Input、**Gain**、**Peaking Filter**、**Low Pass Filter**、**High Pass Filter**、**Delay**、**FIR Filter** などの Block、入れ子にできる Subsystem、Output）を組み、リアルタイムで処理し、オフラインの **Analyzer** で特性を確認できます。

## できること

- 1 プロジェクトあたり最大 16 入力・16 出力、DSP Block 64 個、Subsystem 32 個。
- IIR のイコライザーとクロスオーバー（Butterworth と Linkwitz-Riley、最大 8 次）、ディレイ、FIR の畳み込み、サンプル単位の演算。
- DSP 動作中でもクリックノイズの出ないパラメーター変更、元に戻す／やり直し、クラッシュ後の復旧用コピー。
- デバイス、処理時間、信号のいずれかに異常が起きたときに出力をミュートする Safety Stop。
- 任意の Output までの経路の特性をオフラインで計算する Analyzer と、測定ソフトからのトレースの読み込み。ユニットの実測特性を組み合わせれば、各ウェイとスピーカー全体の音響特性を予測できます。
- **Computer Audio**：デスクトップで再生している音をステレオ入力として取り込み、音楽プレーヤーやブラウザーの音をプロセッサー経由で鳴らせます。

## 最初の手順

1. Corvana を起動し、**Audio Setup** で **Driver**、デバイス、**Sample rate**、**Buffer size** を選びます。
2. **Library** から Input、Block、Output を **Canvas** にドラッグし、結線します。
3. 各 Block のパラメーターを **Inspector** で設定します。
4. アンプの電源を入れる前に、**Analyze Output** で経路を確認します。
5. アンプのボリュームを絞った状態で **Run** を押し、少しずつレベルを上げます。

詳しい手順は「はじめに」の項目で説明しています。

## このマニュアルの使い方

- 左側の一覧には、項目が五つのセクションに分けて並んでいます。項目を選ぶと本文が表示されます。
- 検索欄に語を入力すると、入力したすべての語を含む項目が一覧されます。テキスト入力欄の外で \`/\` を押すと検索欄に移動し、Escape で検索を消去します。
- 上部の言語切り替えで英語と日本語を選べます。選んだ言語は次回も使われます。
- マニュアルはアプリケーションに内蔵されており、ネットワークに接続していなくても使えます。**Help** › **User Manual**（Ctrl+Shift+/）で開きます。

## ウィンドウなしで使う

コマンドラインツール \`corvana-cli\` を使うと、アプリケーションを開かずにプロジェクトファイルの検査、変換、レンダリング、解析、音響特性の予測ができます。\`corvana-cli serve\` は、ディスプレイのないマシンでエンジンを動かし、画面をブラウザーに表示します。コンピューターの起動と同時に動くサービスとしても使えます。「プロジェクトと復旧」と「トラブルシューティング」を参照してください。
`,
  },
  {
    id: "getting-started",
    title: "はじめに",
    section: "start",
    summary: "Corvana をビルド・インストールして起動し、オーディオを設定して、Canvas に 2 ウェイのクロスオーバーを組み、確認してから動かします。",
    keywords: "インストール ビルド 起動 セットアップ 最初 プロジェクト クロスオーバー 2ウェイ ウーファー ツイーター debian パッケージ deb cmake デスクトップ メニュー",
    markdown: `# はじめに

## インストールと起動

Corvana は Debian 12（x86_64）上でソースからビルドします。ソースフォルダーで次を実行します。

\`\`\`
./scripts/setup
\`\`\`

ビルドに必要な Debian パッケージと npm パッケージをインストールし（root 以外で実行すると sudo を求めます）、すべてをビルドします。ビルドしたアプリケーションは、そのまま次のコマンドで起動できます。

\`\`\`
build/source/app/Corvana
\`\`\`

インストールするには、プレフィックスの下にコピーするか、Debian パッケージを作ってそれをインストールします。

\`\`\`
cmake --install build --prefix ~/.local
cd build && cpack -G DEB && sudo apt install ./corvana_*.deb
\`\`\`

インストールすると、デスクトップのアプリケーションメニューのオーディオ・ビデオの分類（デスクトップによって「サウンドとビデオ」や「マルチメディア」）に「Corvana」が現れ、ファイルマネージャーから \`.corv\` プロジェクト（と以前の \`.lmtr\` プロジェクト）を Corvana で開けるようになり、\`Corvana\` と \`corvana-cli\` を名前だけで起動できます（\`~/.local\` の場合は、その \`bin\` フォルダーが PATH に含まれている必要があります）。パッケージは JACK と Web ビューに必要なライブラリもあわせてインストールします。削除は \`sudo apt remove corvana\` です。

Corvana はユーザーごとに一つだけ動きます。もう一度起動すると、動いている Corvana のメインウィンドウが前面に出ます。ファイルマネージャーから開いた（またはコマンドラインで \`Corvana PROJECT\` と指定した）プロジェクトは動いている Corvana に渡され、未保存の変更があれば先に保存するかどうかを確認します。起動時には前回のプロジェクトとオーディオデバイスが復元されます。DSP が自動で動き出すことはありません。

## 1. オーディオを設定する

トップバーまたは **Control** › **Audio Setup...** から **Audio Setup** を開きます。**Driver**（JACK または ALSA）、デバイス、**Sample rate**（44.1、48、96 kHz）、**Buffer size** を選び、**Apply** を押します。デバイスが選ばれるまでは「Set up your audio devices」の表示と **Open Audio Setup** ボタンが出ます。詳しくは「Audio Setup」の項目を参照してください。

## 2. プロジェクトを作る

**File** › **New**（Ctrl+N）で新しいプロジェクトを作ります。**Save**（Ctrl+S）で、初回はファイル名を指定して \`.corv\` ファイルに保存します。

## 3. Block をつなぐ：2 ウェイのクロスオーバー

ここでは 2 ウェイスピーカーの片チャンネルを組みます。2 kHz 以下をウーファー、2 kHz 以上をツイーターに振り分けます。

1. **Library** から **Input** を **Canvas** にドラッグします。Input には空いている次のチャンネルが割り当てられます。
2. **Low Pass Filter** と **High Pass Filter** を Canvas にドラッグします。
3. **Output** を二つ（ウーファー用とツイーター用）ドラッグします。
4. Input の出力ポートから各フィルターの入力ポートへドラッグして結線し、さらに各フィルターからそれぞれの Output へ結線します。
5. **Low Pass Filter** を選び、**Inspector** で **Order** を 4th、**Shape** を Linkwitz-Riley、**Frequency** を 2000 Hz にします。**High Pass Filter** も同様に設定します。
6. 必要に応じて、ツイーターの Output の前に能率合わせの **Gain** Block を、音響中心を揃えるための **Delay** Block を入れます。

同じ偶数次数・同じ周波数の Linkwitz-Riley の組は、クロスオーバー付近でユニットの位相が揃っていれば振幅特性が平坦に加算されます。

## 4. チャンネルを割り当てる

Input を選んで **Input Channel** を、Output を選んでアンプにつながるデバイスのチャンネル（**Physical Output**）と **Volume** を設定します。Physical Output は DSP 停止中にしか変更できません。

## 5. 確認して動かす

1. **Analyzer** を開き、各 Output で **Analyze Output** を実行します。クロスオーバー周波数、スロープ、想定外に大きな経路がないかを確認します。
2. アンプのボリュームを絞る（または電源を切る）状態で **Run**（Ctrl+R）を押します。
3. **Monitor** でレベルを見ながら、小さな信号でアンプのゲインを少しずつ上げます。
4. **Stop**（もう一度 Ctrl+R）で DSP を停止します。

大きな音量で使う前に、「安全な運用」を必ず読んでください。
`,
  },
  {
    id: "audio-setup",
    title: "Audio Setup",
    section: "start",
    summary: "オーディオドライバー、デバイス、サンプルレート、バッファーサイズの選び方と、Computer Audio の位置づけを説明します。",
    keywords: "オーディオ設定 jack alsa ドライバー デバイス サンプルレート バッファー レイテンシー computer audio pulseaudio pipewire",
    markdown: `# Audio Setup

**Audio Setup** はトップバーまたは **Control** › **Audio Setup...** から開きます。変更内容は **Apply** を押したときにまとめて反映されます。

## Driver

Linux 版の Corvana では、JUCE が提供するオーディオドライバーを使います。

- **JACK**：低レイテンシーで多チャンネルを扱う場合のおすすめです。先に JACK サーバーを起動しておきます（qjackctl や jackd など）。Corvana はそのクライアントとして接続します。PipeWire 環境では PipeWire の JACK 互換機能でも同じように使えます。
- **ALSA**：サウンドカードを直接開きます。ほかのプログラムがそのカードを使っていないことが条件です。PulseAudio や PipeWire が動いているデスクトップでは、サウンドサーバーの仮想デバイスではなく、カードのハードウェアデバイスを選んでください。

入力と出力が別デバイスのドライバーでは **Input device** と **Output device** が、そうでないドライバーでは一つの **Audio device** が表示されます。

## サンプルレートとバッファーサイズ

- **Sample rate**：44.1 kHz、48 kHz、96 kHz のいずれか。ほかのレートは使えません。
- **Buffer size**：32～1024 サンプル。小さいほどレイテンシーは短くなりますが、DSP の処理時間に余裕が必要です。バッファーの期限に処理が間に合わないと Safety Stop で処理が止まります。JACK の場合、レートとバッファーサイズは JACK サーバー側の設定で決まります。

「Up to 16 inputs · 16 outputs」の注記どおり、どのデバイスでもプロジェクトが使えるのは最大 16 入力・16 出力です。

FIR Filter の係数ファイルには設計時のサンプルレートが書かれており、デバイスのレートと一致している必要があります（「FIR Filter」を参照）。

## Computer Audio

**Computer Audio** は、デスクトップで再生している音（音楽プレーヤー、ブラウザー、測定ソフトなど）を、デスクトップのサウンドサーバー（PulseAudio、または PulseAudio インターフェースを備えた PipeWire）から 2 チャンネルの入力として取り込みます。ドライバーが対応していてサウンドサーバーが動いている場合、**Input source** に **Audio device inputs** と **Computer Audio (2ch)** が表示されます。サウンドサーバーがないときは表示されません。

Computer Audio の動作中、Corvana はサウンドサーバーに「Corvana Computer Audio」という仮想出力を追加し、それを既定の出力にして、再生中のアプリケーションをそこへ移します。そのため処理前の元の音はスピーカーに届かず、処理された音だけが聞こえます。Computer Audio を止める、別の入力を選ぶ、または Corvana を終了すると、以前の既定の出力とアプリケーションの出力先が元に戻ります。Corvana が異常終了した場合は、次に Computer Audio を開始したときに残った仮想出力を取り除きます。

このため、入力が Computer Audio のときに **Run** を押すと確認（「Run Computer Audio?」）が表示されます。また、入力が Computer Audio のまま終了しようとすると、ほかのアプリケーションの音が処理されないまますぐに戻る可能性があるという警告（「Computer Audio is active」、**Quit Anyway**）が表示されます。終了する前に再生を止めるか、アンプをミュートしてください。

Corvana 自身の出力はサウンドサーバーではなく JACK またはサウンドカードに送ってください。ALSA の「pulse」や「pipewire」のような出力デバイスは、自分の音を再び取り込んでしまうため拒否されます。キャプチャーが音を届けなくなった場合（サウンドサーバーが止まった場合など）、DSP は安全停止 5 で止まり、Master Mute がオンになります。

## DSP Performance

トップバーの DSP 使用率を押すと **DSP Performance** が開き、**Current Load**、**Headroom**、バッファーごとの **Processing Time**、**Callback Budget**、**Deadline Misses** と、直近 10 秒間の負荷が表示されます。負荷がいつも予算の近くにあるなら、**Buffer size** を大きくする目安です。
`,
  },
  {
    id: "workspace",
    title: "Signal Flowワークスペース",
    section: "workspace",
    summary: "Library、Canvas、Structure、Monitor、Inspector と、ロックおよび Subsystem の使い方を説明します。",
    keywords: "ライブラリ キャンバス 構造 モニター インスペクター ロック 解除 サブシステム グループ ポート ズーム",
    markdown: `# Signal Flowワークスペース

メインウィンドウは、トップバー（プロジェクト操作、**Run** と **Stop**、DSP 使用率、**Master Volume**）、四つのセクション（**Library**、**Structure**、**Monitor**、**Analyzer**）を持つサイドバー、中央の **Canvas**、右側の **Inspector** で構成されます。**View** › **Reset Workspace** で既定のレイアウトに戻せます。

## Library

Library には Canvas に置けるものが並び、**Search Blocks** 欄で絞り込めます。

- **Input** と **Output**：プロジェクトのチャンネル（それぞれ最大 16）。Subsystem の中ではポートを追加します。
- Level：**Gain**。
- Filters：**Peaking Filter**、**Low Shelving Filter**、**High Shelving Filter**、**Low Pass Filter**、**High Pass Filter**、**FIR Filter**。
- Time：**Delay**。
- Math：**Add**、**Subtract**、**Multiply**、**Divide**。

## Canvas

- Library からドラッグして配置し、ドラッグで移動します。
- 出力ポートから入力ポートへドラッグすると結線されます。一つの出力ポートから複数の入力へ送れます。入力ポートに新しく結線すると、それまでの接続と置き換わります。
- 何もないところをドラッグすると範囲選択になります。Ctrl+A で現在の Canvas のすべてを選択します。
- Block をダブルクリックすると Inspector に表示され、Subsystem をダブルクリックするとその中に入ります。
- 右クリックでコンテキストメニューが開きます。何もないところでは **Paste Here**、**Select All**、**New Subsystem**、**Fit to Content**、**Actual Size**、Block では Bypass、Lock、Delete、Output では **Analyze Output**、接続線では **Disconnect** が使えます。
- 表示倍率は **View** › **Zoom In**（Ctrl+=）、**Zoom Out**（Ctrl+-）、**Actual Size**（Ctrl+0）、**Fit to Canvas**（Ctrl+1）で変えます。

1 プロジェクトに置けるのは最大で DSP Block 64 個、ノード 96 個、接続 192 本、Subsystem 32 個です。

## Structure

**Structure** には DSP の階層（メインの Canvas、その中の Subsystem、それぞれの Block）がツリーで表示されます。項目を選ぶとその階層の Canvas が開きます。

## Monitor

**Monitor** には入力と出力のレベル（**Peak** と **RMS**）が表示されます。別ウィンドウに切り離すこともでき、**View** › **Monitor Window** で表示・非表示を切り替えます。

## Inspector

Inspector では選択中のものを編集します。Block のパラメーター、Input の **Input Channel**、Output の **Physical Output** と **Volume**（-100～+12 dB）、そして **Bypass** と **Mute** のボタンがあります。数値欄には、各 Block の項目で示す範囲の値を直接入力できます。

## ロック

**Edit** › **Lock / Unlock**（Ctrl+L）、コンテキストメニュー、または Inspector の **Lock Module** ボタンで、選択したものを保護できます。ロックした Block には「Unlock to edit」と表示され、パラメーターを変更できず、削除もできません。ロックされたもの同士をつなぐ接続は、どちらかのロックを外すまで削除も置き換えもできません。ロックした Subsystem は、中身とポートも保護されます。

## Subsystem

Subsystem は複数の Block をポート付きの一つの箱にまとめます。たとえばスピーカー片チャンネル分の処理をまとめると便利です。

1. Block を二つ以上選び、**Edit** › **Create Subsystem**（Ctrl+G）を選びます。選択範囲の境界をまたぐ接続は、自動的にポートになります。
2. Subsystem をダブルクリックする（または **Enter Subsystem** を選ぶ）と中を編集できます。中では Library の **Input** と **Output** がポートを追加します。
3. **Rename…** で処理内容がわかる名前を付けます。**Dissolve Subsystem** を選ぶと、中の Block が親の Canvas に戻ります。

何もない Canvas で **New Subsystem** を選ぶと、空の Subsystem ができます。Subsystem は入れ子にできます。
`,
  },
  {
    id: "peaking-filter",
    title: "Peaking Filter",
    section: "dsp-blocks",
    summary: "周波数、ゲイン、Q を持つベル型のバイクワッド・イコライザーで、数値またはレスポンスカーブ上で編集します。",
    keywords: "ピーキング ベル イコライザー eq peq パラメトリック バイクワッド",
    markdown: `# Peaking Filter

**Peaking Filter** は 2 次（バイクワッド）のベル型イコライザーです。中心周波数付近の帯域を持ち上げたり下げたりし、それ以外の帯域には影響しません。

## パラメーター

- **Frequency**：18 Hz～22 kHz。ただしサンプルレートの 0.499 倍が上限です。
- **Gain**：-20～+20 dB。0 dB では信号をそのまま通します。
- **Q**：0.1～20。大きいほど帯域が狭くなります。

## レスポンスでの編集

Inspector の **Frequency Response** のグラフに、この Block の振幅特性が表示されます。点をドラッグすると **Frequency** と **Gain** が同時に変わり、両側の帯域幅ガイドをドラッグすると **Q** が変わります。数値欄とグラフは常に同じ値を示します。

DSP 動作中の変更はなめらかに補間されるので、クリックノイズは出ません。

## ヒント

- 測定で見つけた共振には、狭い（Q の高い）カットを使います。ブーストはヘッドルームを削るので、広く浅く控えめにします。
- Peaking Filter を直列に並べれば、パラメトリックイコライザーになります。
- **Bypass** は設定を残したまま信号をそのまま通します。
`,
  },
  {
    id: "shelving-filters",
    title: "Shelving Filter",
    section: "dsp-blocks",
    summary: "1 次・2 次のローシェルフとハイシェルフで、全体の音色バランスやバッフルステップを補正します。",
    keywords: "シェルビング シェルフ ローシェルフ ハイシェルフ バッフルステップ チルト",
    markdown: `# Shelving Filter

シェルビングフィルターは、設定した周波数より下（**Low Shelving Filter**）または上（**High Shelving Filter**）の帯域全体を持ち上げたり下げたりします。

## パラメーター

- **Order**：1st または 2nd。1st が最もゆるやかな変化で、2nd では **Q** を設定できます。
- **Frequency**：18 Hz からサンプルレートの 0.499 倍まで。
- **Gain**：-20～+20 dB。
- **Q**（2nd のみ）：0.1～20。大きくすると変化が急になり、わずかなオーバーシュートが生じます。

## レスポンスでの編集

**Frequency Response** のグラフで点をドラッグすると **Frequency** と **Gain** が変わります。2nd では Q のガイドで **Q** を変えられます。

## 主な使いみち

- バッフルステップ補正：バッフルがウーファーを支えきれなくなる周波数付近に、数 dB の Low Shelving Filter を入れます。
- システム全体の音色の傾きの調整や、クロスオーバーより上のツイーターのレベル調整。
`,
  },
  {
    id: "pass-filters",
    title: "Pass Filter",
    section: "dsp-blocks",
    summary: "1 次～8 次、Butterworth または Linkwitz-Riley のローパス／ハイパスフィルターで、クロスオーバーとユニットの保護に使います。",
    keywords: "クロスオーバー ローパス ハイパス バターワース リンクウィッツライリー lr4 スロープ 次数 サブソニック",
    markdown: `# Pass Filter

**Low Pass Filter** と **High Pass Filter** の Block は、クロスオーバーを組むときや、ユニットが扱えない帯域からユニットを守るときに使います。

## パラメーター

- **Order**：1st～8th。次数が一つ上がるごとにスロープが 6 dB/oct 急になります（4 次で 24 dB/oct）。
- **Shape**：4th、6th、8th では Butterworth と Linkwitz-Riley から選べます。3rd、5th、7th は Butterworth です。1st と 2nd には Shape 欄はありません。
- **Frequency**：18 Hz からサンプルレートの 0.499 倍まで。
- **Q**（2nd のみ）：0.1～20。0.707 で Butterworth、0.5 で 2 次の Linkwitz-Riley になります。

## Butterworth と Linkwitz-Riley

- Butterworth は設定周波数で -3 dB になり、通過帯域ができるだけ平坦な特性です。
- Linkwitz-Riley は Butterworth を 2 段重ねたもので、設定周波数で -6 dB になります。同じ偶数次数・同じ周波数のローパスとハイパスを組み合わせると振幅が平坦に加算されるため、クロスオーバーでよく使われます。

## レスポンスでの編集

**Frequency Response** のグラフで点をドラッグすると **Frequency**（2nd では **Q** も）が変わります。

## 保護

クロスオーバーをほかで作っている場合でも、ツイーターとミッドレンジの前には必ず **High Pass Filter** を入れ、測定中も外さないでください。Bypass したり削除したりした Block は、もうユニットを守りません。
`,
  },
  {
    id: "gain-delay",
    title: "GainとDelay",
    section: "dsp-blocks",
    summary: "極性反転となめらかなレベル変化を持つ Gain Block と、タイムアライメント用の Delay Block です。",
    keywords: "ゲイン レベル 極性 反転 位相 ディレイ 遅延 タイムアライメント マイクロ秒 サンプル",
    markdown: `# GainとDelay

## Gain

**Gain** Block はレベルと極性を設定します。

- **Gain**：-100～+20 dB。数値でもフェーダーでも設定できます。
- **Invert**：極性を反転します（Gain Block を選んで Ctrl+I でも切り替えられます）。

レベルの変化にはランプがかかるので、DSP 動作中にフェーダーを動かしてもクリックノイズは出ません。プラスのゲインはヘッドルームを減らします。フルスケールの信号を 6 dB 持ち上げれば、出力はクリップします。

## Delay

**Delay** Block は、ユニット間やスピーカー間のタイムアライメントのために信号を遅らせます。

- **Delay**：0～10,000 µs（10 ms）。
- **Samples**：同じ遅延を現在のサンプルレートでの整数サンプル数で表したもの（48 kHz で最大 480）。
- **Actual Delay**：実際にかかる遅延。遅延はサンプル単位なので、入力した値は最も近いサンプルに丸められます。

**Delay Timeline** のスライダーをドラッグしても遅延を設定できます。Shift を押しながらドラッグすると細かく調整できます。

音速 343 m/s では、1 ms の遅延がおよそ 34 cm の距離差に相当します。

以前のバージョンのプロジェクトには 10,000 µs を超える Delay が含まれていることがあります。その場合は Inspector に注記が出て、値を編集すると現在の範囲に収まります。
`,
  },
  {
    id: "fir-filter",
    title: "FIR Filter",
    section: "dsp-blocks",
    summary: "テキストファイルから読み込んだ最大 4096 タップの係数で、レイテンシーを加えずに畳み込みを行い、サンプルレートをデバイスと照合します。",
    keywords: "fir 畳み込み インパルス応答 係数 タップ 直線位相 リニアフェーズ ファイル",
    markdown: `# FIR Filter

**FIR Filter** Block は、入力信号を係数（タップ）の組で畳み込みます。ほかのツールで設計した直線位相のクロスオーバーや、ルーム補正・ユニット補正に使います。

短いフィルターは 1 サンプルずつの直接畳み込みで処理します。長いフィルターでも先頭の係数は直接畳み込みで、残りは分割 FFT 畳み込みで処理し、その出力は必要になる前に必ず用意されています。そのため、どのバッファーサイズでも Block 自体がレイテンシーを加えることはなく、出力は浮動小数点の丸め誤差の範囲で直接畳み込みと同じです。

## 係数の読み込み

まず DSP を停止し、Block を選んで **File** の横の **Browse** を押します。Inspector には、ファイルの設計サンプルレート（**Sample Rate**）、**Taps**（タップ数）、**FIR Impulse Response** と **FIR Frequency Response** が表示されます。

## ファイル形式

プレーンテキストで、設計サンプルレート（44100、48000、96000 のいずれか）を示す行に続けて、1 行に一つずつ係数を書きます。そのほかの \`#\` で始まる行はコメントです。

\`\`\`
# sample_rate_hz: 48000
# my tweeter correction
0.000125
-0.000310
0.998700
\`\`\`

## 制限

- 係数は最大 4096 個。64 MB を超えるファイルは読み込めません。
- ファイルのサンプルレートはデバイスのレートと一致している必要があります。一致しないと、ファイルの読み込みと DSP の開始が「The FIR design sample rate does not match the audio device sample rate.」で拒否されます。サンプルレートごとにファイルを用意してください。
- DSP 動作中（「Stop DSP before loading an FIR file.」）と、Block がロックされている間は読み込めません。
- 長いフィルターも軽く処理できますが、負荷がないわけではありません。FIR Filter Block を多く使うとき、特にバッファーが小さいときは **DSP Performance** を確認してください。

## Bypass

**Bypass**（Ctrl+B）は信号をそのまま通します。直線位相の FIR はおよそ長さの半分の遅延を持つので、Bypass するとほかの経路とのタイミングが変わる点に注意してください。

\`corvana-cli check-fir FILE\` を使うと、係数ファイルを読み込んでタップ数とサンプルレート、または読み込めない理由を表示します。
`,
  },
  {
    id: "math-blocks",
    title: "演算Block",
    section: "dsp-blocks",
    summary: "二つの信号をサンプルごとに演算する Add、Subtract、Multiply と、保護付きの Divide です。",
    keywords: "演算 加算 減算 乗算 除算 和 差 add subtract multiply divide zero guard output limit",
    markdown: `# 演算Block

演算 Block は二つの信号をサンプルごとに組み合わせます。どれも **Input A** と **Input B** の二つの入力と、一つの出力 Y を持ちます。**Operation** 欄に計算内容が表示されます。

- **Add**：Y = A + B。二つの経路の合成などに使います。
- **Subtract**：Y = A − B。差信号を作ったり、二つの経路が一致しているかを確かめたり（一致していれば無音になります）するのに使います。
- **Multiply**：Y = A × B。
- **Divide**：Y = A ÷ B。ゼロ除算に対する保護付きです。

## Divide の保護

- **Zero Guard**：-180～-20 dBFS（既定値 -120）。除数 B がこのレベル以下の間は出力が無音になり、このレベルからその 4 倍（12 dB 上）までの間は商がフェードインします。そのため出力が無限大になることはありません。
- **Output Limit**：0～60 dBFS（既定値 20）。結果はこのレベルでクリップされます。既定値の +20 dBFS はフルスケールの 10 倍です。

保護があっても Divide は非常に大きなレベルを出すことがあります。**Analyzer** で結果を確かめるまでは、**Gain** Block や出力の **Volume** を低くしておいてください。

## Bypass

**Bypass** にすると、演算 Block は A をそのまま Y に出力します。
`,
  },
  {
    id: "analyzer",
    title: "Analyzer",
    section: "analysis",
    summary: "Output までの経路の伝達関数をオフラインで計算し、ユニットの実測特性を加えて音響特性と各ウェイの合成を予測し、トレースと比較・書き出しします。",
    keywords: "解析 伝達関数 振幅 位相 インパルス 歪み thd 群遅延 スイープ トレース 読み込み 書き出し frd csv txt png svg ドライバー ユニット 実測 音響 予測 合成 サム スムージング 最小位相 ライブ",
    markdown: `# Analyzer

**Analyzer** は処理の特性をオフラインで計算します。音は出さず、DSP が動いているかどうかに関係なく使えます。各ユニットの実測特性があれば、スピーカーとしての音響特性も予測できます。

## 伝達関数

1. サイドバーで **Analyzer** を開くか、Output で **Analyze Output** を選びます。
2. 伝達関数は Output ごとに作ります。Output の下の **+ New Analysis** › **Transfer Function** を選ぶか、Analyzer の Output 一覧で Output を右クリックして **Transfer Function** を選びます。伝達関数を右クリックすると **Analyze**、**Copy**、**Copy Settings Only**、**Paste**、**Rename…**、**Delete** が使えます。
3. Inspector で **Excitation** と **Excitation Inputs** を選び、**Analyze** を押します。

Excitation：

- **Impulse**：線形の応答（振幅、位相、インパルス、群遅延）を求めます。
- **Log Sweep**：**Start** から **End**（18 Hz～22 kHz）までの対数スイープで、高調波歪みも測ります。
- **Duration**：0.1～10 秒。**Level**：-60～0 dBFS。

**Out of date** と表示された結果は、現在のプロジェクトと一致していません。もう一度解析してください。

## グラフ

伝達関数には **Magnitude**、**Phase**、**Impulse**、**Distortion**（Log Sweep では THD、H2、H3）、**Group Delay**（位相から求めた群遅延、単位 ms）の五つのグラフがあります。グラフをダブルクリックするとそのグラフだけを大きく表示し、**Back to All Graphs**（矢印のボタン）または Escape ですべてのグラフに戻ります。

グラフを選ぶと、軸（**Minimum**、**Maximum**、**Scale**）、トレースのスタイル、凡例、グリッドを編集できます。**Fit to Data** で軸をデータに合わせ、**Open in Separate Window** でグラフを別ウィンドウに切り離せます。

**Magnitude** グラフの **Smoothing** では、曲線をオクターブ幅で平滑化できます（**None**、**1/48 Octave**、**1/24 Octave**、**1/12 Octave**、**1/6 Octave**、**1/3 Octave**、**1/1 Octave**）。計算結果、ユニットの特性、音響特性、読み込んだトレースのすべてに同じように効き、設定はグラフとともに保存されます。

## ユニットの特性と音響特性

経路の電気的な特性はアンプに届く信号を表すだけで、実際の音にはユニット自身の特性が加わります。各 Output に、その Output が駆動するユニットの実測特性を設定しておきます。

1. Analyzer の一覧で Output を右クリックして **Set Driver Response…** を選ぶか、伝達関数の Inspector の **DRIVER RESPONSE** セクションで **Set Driver Response…** を押します。
2. \`.frd\`、\`.csv\`、\`.txt\` のファイルを選びます。トレースの読み込みと同じ規則で、周波数、振幅（dB）、測定ソフトが書き出していれば位相（度）を読み込みます。
3. ユニットの **Delay**（-5000～5000 µs。音響中心の差など）と **Polarity**（**Normal** または **Inverted**）を設定します。

すると Magnitude と Phase のグラフに、ユニットの特性（破線）と **Acoustic** 曲線が表示されます。**Acoustic** 曲線は電気的な特性とユニットの特性を掛け合わせたもの（dB と位相をそれぞれ加算し、遅延と極性を反映）です。Group Delay グラフにも音響特性の群遅延が表示されます。音響特性はファイルが測定している周波数範囲の中だけで計算され、測定値を範囲外へ外挿することはありません。

- 位相の列がないファイルは最小位相として扱い、振幅から位相を計算します。位相の列があっても **Phase from magnitude (minimum phase)** を選べます。測定した位相に伝搬遅延や部屋の反射が含まれている場合は、こちらのほうが適していることがよくあります。
- **Show Acoustic Curve** で、この伝達関数の **Acoustic** 曲線の表示・非表示を切り替えます。**Export Acoustic…** で **CSV Data**、**TXT Data**、**FRD Data** として書き出せます。
- **Clear Driver Response** でユニットの特性を取り除きます。ユニットの特性はプロジェクトに保存されます（最大 8000 点に間引かれます）。

## 合成（Sum）

Sum は、複数のウェイの音響特性を複素数として足し合わせ、スピーカー全体の特性を予測します。メンバーは Output ごとに一つの伝達関数です。

1. Output の下の **New Sum** を押します。各 Output から伝達関数を一つずつ（選択中のもの、なければ最初に解析済みのもの）取り込んだ Sum が、**SUMS** の下にできます。
2. Inspector で **Members**（Output ごとに最大一つの伝達関数）と **Smoothing** を選び、**Analyze Members** でメンバーをまとめて解析します。
3. Sum には **Magnitude**、**Phase**、**Group Delay** のグラフがあり、各メンバーの音響特性と **Sum** が表示されます。

**Live** をオンにすると、Sum が編集に追従します。メンバーの経路を変更するたびにその伝達関数が解析し直され、Sum が描き直されるので、クロスオーバー周波数や遅延を動かしながら合成特性を確認できます。ユニットの特性がないメンバーは電気的な特性のまま加算されます。Sum が計算されるのは、全メンバーのユニット特性ファイルに共通する周波数範囲です。共通の範囲がない場合や、メンバーのサンプルレートが異なる場合は、描けない理由が表示されます。すべてのメンバーに結果がそろうまでは「Analyze every transfer function of this sum to see it.」と表示されます。

Sum のグラフを選ぶと、軸、**Smoothing**、外観を設定したり、書き出したりできます。Sum は **CSV Data**、**TXT Data**、**FRD Data** で書き出せます。Sum を右クリックすると **Rename…** と **Delete** が使えます。Inspector の **Delete Sum** でも削除できます。削除してもメンバーの伝達関数は残ります。

## トレース

- **Store Current** は現在の結果を比較用のトレースとして残します。
- **Import…** は測定ソフトのファイルを選択中のグラフにトレースとして追加します。形式は \`.frd\`、\`.csv\`、\`.txt\` で、最大 32 MB です。各行の数値はスペース、カンマ、セミコロンで区切り、\`*\`、\`#\`、\`;\` で始まる行は読み飛ばされます。**Magnitude** と **Phase** では周波数、振幅（dB）、必要なら位相（度）、**Impulse** では時間（ms またはサンプル）と振幅、**Distortion** では周波数と THD（dB）を 1 行に書きます。周波数のトレースには、正の周波数の行が 2 行以上必要です。
- 位相の列もある振幅のファイルを読み込むと「Add Phase Trace?」と確認されます。**Add Phase** を選ぶと位相を Phase グラフにも追加し、**Magnitude Only** を選ぶと振幅だけを読み込みます。
- トレースは名前の変更、スタイルの変更、並べ替え、非表示、削除ができます。

## 書き出し

**Format**（**PNG Image**、**SVG Graph**、**CSV Data**、**TXT Data**、および Impulse 以外のグラフでは **FRD Data**）を選び、**Export…** を押します。

## コマンドラインでの解析

同じ計算をコマンドラインから実行できます。プロジェクトの版どうしを比べるときなどに便利です。

\`\`\`
corvana-cli analyze PROJECT --target NODE_ID --format json|csv|frd
corvana-cli analyze PROJECT --target out1 --driver woofer.frd:120 --format csv
corvana-cli predict PROJECT --way out1=woofer.frd --way out2=tweeter.frd:-85:invert
\`\`\`

NODE_ID はプロジェクトファイル内のノードの ID（\`out1\` など）です。\`--driver\` は経路にユニットの特性ファイルを組み合わせます（\`FILE:DELAY_US:invert\`。Inspector の各欄と同じ意味です）。\`--min-phase\` を付けるとユニットの特性を最小位相として扱います。\`predict\` は各ウェイの音響特性の合成を CSV（周波数、振幅、位相、群遅延）、FRD、JSON のいずれかで書き出します。\`--smoothing 1/6\` のように指定すると、Inspector の **Smoothing** と同じように平滑化します。
`,
  },
  {
    id: "projects",
    title: "プロジェクトと復旧",
    section: "reference",
    summary: "プロジェクトファイル、保存時のバックアップ、クラッシュ後の復旧、古い形式、コマンドラインツールについて説明します。",
    keywords: "プロジェクト 保存 開く バックアップ 復旧 クラッシュ 自動保存 変換 corv lmtr corvana-cli serve ヘッドレス predict ファイルマネージャー",
    markdown: `# プロジェクトと復旧

## プロジェクトファイル

プロジェクトは一つの \`.corv\` ファイルです。信号の流れ、各 Block のパラメーター、チャンネルの割り当て、FIR の係数、Analyzer のワークスペースまでが含まれるので、ファイル一つで完結します。

- **File** › **New**（Ctrl+N）、**Open...**（Ctrl+O）、**Save**（Ctrl+S）、**Save As...**（Ctrl+Shift+S）。**Open Recent** に最近のプロジェクトが並びます。
- 以前の Lumetra 形式（\`.lmtr\`）のプロジェクトも開けます。保存すると \`.corv\` になります。
- 64 MB を超えるファイルは読み込めません。
- 未保存の変更があるプロジェクトを **New** や **Open...** で置き換える前に、保存するかどうかを確認します（**Save**、**Don’t Save**、**Cancel**）。Corvana の動作中にファイルマネージャーからプロジェクトを開いた場合も同じです。
- DSP の動作中はプロジェクトを開けません。先に DSP を停止してください。

## バックアップ

保存のたびに、新しい内容をいったん元のファイルの隣に書き込んでから置き換えます。そのため、保存が途中で止まっても書きかけのプロジェクトが残ることはありません。既存のファイルに上書き保存すると、以前の内容は同じフォルダーに \`NAME.backup.corv\` として残ります。

## クラッシュ後の復旧

Corvana は動作中、編集から最大 10 秒遅れでプロジェクトの復旧用コピーを保存しています。アプリケーションやコンピューターが予期せず止まった場合、次回の起動時にそのコピーが DSP 停止状態で復元され、「The previous session ended unexpectedly. The latest recovery state was restored with DSP stopped.」と表示されます。プロジェクトを確認して保存してから、DSP を動かしてください。

通常どおり終了した場合は、次回の起動時に前回のプロジェクトとオーディオデバイスが復元されます。設定は \`~/.config/Halvorn/Corvana.settings\` に保存されます。

## コマンドラインツール

\`corvana-cli\`（\`build/source/corvana-cli\` としてビルドされ、インストールすると \`Corvana\` と同じ場所に入ります）は、アプリケーションを使わずにプロジェクトファイルを扱います。プロジェクトをバージョン管理する場合に便利です。インストール後は \`man corvana-cli\` ですべてのオプションを確認できます。

\`\`\`
corvana-cli check FILE
corvana-cli check-fir FILE
corvana-cli upgrade IN OUT
corvana-cli render PROJECT IN.wav OUT.wav [--rate R] [--buffer N]
corvana-cli analyze PROJECT --target NODE_ID --format csv
corvana-cli predict PROJECT --way NODE_ID=FILE ... --format csv
corvana-cli serve [PROJECT] [--root DIR]
\`\`\`

- \`check\` はプロジェクトを読み込んで 1 行の概要を表示します。
- \`check-fir\` は FIR の係数ファイルを読み込み、タップ数とサンプルレートを表示します。
- \`upgrade\` は古い形式のプロジェクトを現在の形式で書き出します。
- \`render\` は実際のエンジンで WAV ファイルを処理し、DSP 負荷を報告します。
- \`analyze\` と \`predict\` は、ユニットの特性の有無を含め、Analyzer と同じ計算をします（「Analyzer」を参照）。
- \`serve\` はウィンドウなしでエンジンと画面を動かします（「トラブルシューティング」を参照）。

使い方の誤りは終了ステータス 2、そのほかの失敗は終了ステータス 1 で終わり、何が失敗したかを 1 行で表示します。
`,
  },
  {
    id: "safety",
    title: "安全な運用",
    section: "reference",
    summary: "起動時のチェック、Safety Stop とその原因、スピーカーとアンプを守るための運用を説明します。",
    keywords: "安全 セーフティ 停止 ミュート 保護 アンプ ツイーター 直流 dc nan 期限 master mute",
    markdown: `# 安全な運用

スピーカープロセッサーは音源とアンプの間に入るため、設定を誤るとユニットを壊すことがあります。Corvana には保護機能がありますが、システムの安全に責任を持つのは使う人自身です。

## Run を押す前に

1. アンプのボリュームを絞るか、電源を切っておきます。
2. **Analyze Output** で、ツイーターとミッドレンジのすべての経路に **High Pass Filter** があること、想定外のゲインがないことを確認します。
3. 各 Output の **Physical Output** を確認します。ウーファー用の信号をツイーターのチャンネルに出してしまうのが、ユニットを壊す最もよくある原因です。
4. **Master Volume** は低くしておき、小さな信号でマスターとアンプを少しずつ上げます。

処理するものが何もないとき、デバイスが対応形式（44.1、48、96 kHz、バッファー 32～1024 サンプル）でないとき、FIR ファイルのサンプルレートが一致しないときは、Corvana は DSP を開始しません。

## Safety Stop

DSP 動作中に異常が起きると、Corvana はただちに DSP を止め、Master Mute をオンにして、「Safety stop:」で始まるメッセージを表示します。デスクトップに通知サービスがあれば「Corvana — Safety Stop」という通知も出ます。原因は次のとおりです。

1. オーディオデバイスが切断された、または停止した。
2. オーディオデバイスがエラーを報告した。
3. オーディオデバイスのサンプルレートが変わった（FIR のサンプルレートを確認）。
4. オーディオデバイスが対応していないオーディオ形式を返した。
5. Computer Audio のキャプチャーが応答しなくなった。
6. DSP の処理がオーディオバッファーの期限に間に合わなかった（**Buffer size** を大きくする）。
7. DSP の出力に NaN または無限大が含まれた（フィルターとゲインの設定を確認）。
8. DSP の出力で持続的な直流オフセットが検出された（信号源とフィルターを確認）。

DSP が自動で再開することはありません。原因を取り除いてから Master Mute をオフにし（**Control** › **Toggle Master Mute**、Ctrl+Shift+M）、もう一度 **Run** を押してください。

## 運用のポイント

- アンプの電源は最後に入れ、最初に切ります。
- Corvana の動作中に、外部でデバイス、サンプルレート、ドライバーの設定を変えないでください。
- 新しい設定は小さな音量で試します。クロスオーバー周波数を間違えたプリセットでも、起動時のチェックは通ってしまいます。
- 完成した Block や Subsystem はロック（Ctrl+L）して、誤って変更されないようにします。
- 入力が **Computer Audio** のときは、Corvana を終了する前にアンプをミュートするか再生を止めてください。終了すると、ほかのアプリケーションの音がクロスオーバーを通らずにスピーカーへ戻ります。
- ユニットの実測特性があれば、音量を上げる前に **Analyzer** で予測した **Acoustic** 曲線とその合成を確認します。極性や遅延の誤りは、クロスオーバー付近の深いディップとして現れます。
`,
  },
  {
    id: "troubleshooting",
    title: "トラブルシューティング",
    section: "reference",
    summary: "音が出ない、DSP が始まらない、ファイルが読み込めない、Analyzer が失敗する、DSP 負荷が高いときの確認点です。",
    keywords: "トラブル 問題 エラー 音が出ない ルーティング jack alsa 使用中 負荷 期限 ヘッドレス serve ssh systemd サービス ユニット 自動起動 合成 ドライバー",
    markdown: `# トラブルシューティング

## 音が出ない

- DSP は動いていますか。DSP 動作中は Run ボタンが **Stop** になり、トップバーの DSP 使用率から開く **DSP Performance** には **Running** または **Stopped** と表示されます。
- Safety Stop のあと Master Mute がオンのままになっていませんか。Ctrl+Shift+M でオフにします。
- すべての Output が結線され、正しい **Physical Output** が割り当てられ、ミュートされていないか確認します。
- **Monitor** に入力レベルが出ていますか。出ていなければ **Input Channel** と音源を確認します。
- JACK の場合は、JACK サーバーが選んだレートで動いているか確認します。

## DSP が始まらない

- Run ボタンが無効（「Add a node before running DSP」）になっている、または「Add an Input, Output, or DSP Block before starting DSP.」と表示される：Canvas が空です。
- 「No audio device is available.」：**Audio Setup** を開いてデバイスを選びます。
- 「Choose input/output devices, 44.1, 48, or 96 kHz, and a 32–1024 sample buffer.」：デバイスが対応していない形式で動いています。
- 「The audio device could not be opened」：ほかのプログラムが ALSA のカードを使っている可能性があります。そのプログラムを閉じるか、JACK を使ってください。
- 「Computer Audio could not start because no sound server (PulseAudio or PipeWire) is running.」: デスクトップのサウンドサーバーを起動するか、**Audio device inputs** を選んでください。
- 「Computer Audio cannot run while the output device is the sound server itself」: **Audio Setup** で JACK またはサウンドカードの出力を選んでください。

## 編集が拒否される

Block の種類の変更、Physical Output の変更、ルーティング、FIR ファイルの読み込み、元に戻す／やり直し、プロジェクトを開く・新規作成するといった操作は、DSP を停止してから行います。ロックされたものには「Unlock to edit」と表示されます。Ctrl+L でロックを外してください。

## ファイルが読み込めない

- 64 MB を超えるファイルやプロジェクトでないファイルは、読み込み時のメッセージとともに拒否されます。\`corvana-cli check FILE\` でも同じメッセージを確認できます。
- FIR ファイルにはサンプルレートの行が必要で、係数は最大 4096 個です。\`corvana-cli check-fir FILE\` で問題点がわかります。
- Analyzer のトレースは \`.frd\`、\`.csv\`、\`.txt\` で最大 32 MB、数値の行が 2 行以上必要です。

## Analyzer の問題

- 「Select an Output to analyze」：Analyzer のサイドバーで Output を選びます。
- **Out of date** と表示された結果は、以前の状態のプロジェクトのものです。**Analyze** を押します。
- 「Response is outside the current axis range.」：**Fit to Data** を使います。
- **Acoustic** 曲線が表示されない：Output にユニットの特性が設定されていない、**Show Acoustic Curve** がオフ、またはグラフの周波数範囲がユニット特性ファイルの範囲外です。
- Sum が空のまま：すべてのメンバーに最新の結果が必要です（「Analyze every transfer function of this sum to see it.」。**Analyze Members** を押します）。また、メンバーは同じサンプルレートで解析され、ユニット特性ファイルどうしに共通する周波数範囲がなければなりません。
- 周波数特性でないファイルや、正の周波数の行が 2 行未満のユニット特性ファイルは、読み込み時のメッセージとともに拒否されます。

## DSP 負荷が高い、期限超過で Safety Stop が起きる

**Buffer size** を大きくする、長い FIR フィルターを短くする、使っていない Block を削除する、といった対策をとります。**DSP Performance** で負荷と **Deadline Misses** を確認できます。

## ディスプレイのないマシンで動かす

ディスプレイのないプロセッサー専用機では、次のコマンドでエンジンと画面を動かします。

\`\`\`
corvana-cli serve PROJECT
\`\`\`

メインウィンドウのアドレスが表示されるので、同じマシンのブラウザーで開きます。別のコンピューターから使うときは、SSH でポートを転送し、表示されたアドレスをそのまま開きます。

\`\`\`
ssh -L PORT:127.0.0.1:PORT box
\`\`\`

serve は、このユーザーが Corvana で最後に使ったオーディオデバイスを開きます（専用機の画面で一度 **Audio Setup** から選ぶか、別のマシンから設定ファイルをコピーします）。オーディオデバイスが開けない場合、serve は内蔵の無音のテストデバイスを使うので、経路全体はそのまま動きます。Ctrl+C で停止します。

専用機の起動と同時に serve を動かすには、Corvana と一緒にインストールされるユーザーユニットを、プロジェクトのパスを名前にして有効にします。

\`\`\`
systemctl --user enable --now "corvana-serve@$(systemd-escape --path ~/Shows/Hall.corv).service"
journalctl --user -u 'corvana-serve@*' | grep http
sudo loginctl enable-linger "$USER"
\`\`\`

2 行目で画面のアドレスを調べます。ポートと秘密の値は起動のたびに変わります。3 行目は、ログインしなくても起動時にユーザーのサービスが動くようにします。serve が異常終了した場合、ユニットは 5 秒後に再起動します。画面での編集は動作中のプロジェクトを変えるだけなので、残したい変更は画面から保存してください。

ブラウザーでは、ファイルのダイアログ（Open、Save As、FIR の **Browse**、トレースの読み込みと書き出し）は、専用機のファイルを見るファイルブラウザーになります。見られるのはプロジェクトのフォルダー、serve を起動したフォルダー、または \`--root DIR\` で指定したフォルダーの中だけです。書き出しではブラウザー側のコンピューターへの **Download**、読み込みではそこからの **Upload…** も使えます。
`,
  },
  {
    id: "shortcuts",
    title: "キーボードショートカット",
    section: "reference",
    summary: "プロジェクト、編集、Canvas、トランスポート、マニュアルの Ctrl キー操作の一覧です。",
    keywords: "キー キーボード ショートカット ctrl ホットキー",
    markdown: `# キーボードショートカット

これらのキーは Corvana のすべてのウィンドウで使えます。テキスト入力欄では、Ctrl+X、Ctrl+C、Ctrl+V、Ctrl+A はその欄の文字の編集に使われます。

## プロジェクト

- Ctrl+N：**New**
- Ctrl+O：**Open...**
- Ctrl+S：**Save**
- Ctrl+Shift+S：**Save As...**
- Ctrl+Q：**Quit**
- Ctrl+,：**Settings...**

## 編集

- Ctrl+Z：**Undo**
- Ctrl+Shift+Z：**Redo**
- Ctrl+X、Ctrl+C、Ctrl+V：**Cut**、**Copy**、**Paste**
- Ctrl+A：**Select All**
- Delete または Backspace：**Delete**
- Ctrl+L：**Lock / Unlock**
- Ctrl+G：**Create Subsystem**

## Canvas と Block

- Ctrl+B：選択中の Block の Bypass のオン／オフ
- Ctrl+I：選択中の Gain Block の Invert のオン／オフ
- Ctrl+M：選択中の Output の Mute のオン／オフ
- Ctrl+=：**Zoom In**
- Ctrl+-：**Zoom Out**
- Ctrl+0：**Actual Size**
- Ctrl+1：**Fit to Canvas**
- **Delay Timeline** を Shift を押しながらドラッグ：細かい調整

## トランスポート

- Ctrl+R：**Run / Stop DSP**（押し続けても繰り返し切り替わりません）
- Ctrl+Shift+M：**Toggle Master Mute**

## マニュアル

- Ctrl+Shift+/：**User Manual**
- テキスト入力欄の外で \`/\`：検索欄に移動
- Escape：検索を消去
`,
  },
];
