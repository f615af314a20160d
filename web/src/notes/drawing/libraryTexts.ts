// The drawing library's texts that its own German and Chinese tables lack (it
// shows them in English there), keyed as in its English table. The build adds
// them to the library's tables as it loads them (web/build/drawingLocales.ts),
// so the library finds them as its own. "CtrlOrCmd" and "{{…}}" are filled in
// by the library, as in its own texts.

export interface LibraryTexts {
  [key: string]: string | LibraryTexts;
}

/** By the library's language code (the drawing tab's "de-DE" and "zh-CN"). */
export const DRAWING_LIBRARY_TEXTS: Record<'de-DE' | 'zh-CN', LibraryTexts> = {
  'de-DE': {
    labels: {
      changeStroke: 'Strichfarbe ändern',
      changeBackground: 'Hintergrundfarbe ändern',
      arrowhead_crowfoot_many: 'Krähenfuß (viele)',
      arrowhead_crowfoot_one: 'Krähenfuß (eins)',
      arrowhead_crowfoot_one_or_many: 'Krähenfuß (eins oder viele)',
      more_options: 'Weitere Optionen',
      arrowtypes: 'Pfeilart',
      arrowtype_sharp: 'Gerader Pfeil',
      arrowtype_round: 'Gebogener Pfeil',
      arrowtype_elbowed: 'Gewinkelter Pfeil',
      clearCanvas: 'Zeichenfläche leeren',
      toggleGrid: 'Raster ein/aus',
      loadScene: 'Szene aus Datei laden',
      showFonts: 'Schriftauswahl anzeigen',
      theme: 'Design',
      link: {
        hint: 'Link hier eingeben oder einfügen',
        goToElement: 'Zum Zielobjekt gehen',
      },
      lineEditor: {
        editArrow: 'Pfeil bearbeiten',
      },
      followUs: 'Folge uns',
      discordChat: 'Discord-Chat',
      zoomToFitViewport: 'An Ansicht anpassen',
      zoomToFitSelection: 'Auf Auswahl zoomen',
      zoomToFit: 'Auf alle Elemente zoomen',
      installPWA: 'Excalidraw lokal installieren (PWA)',
      autoResize: 'Automatische Textgröße einschalten',
      imageCropping: 'Bild zuschneiden',
      unCroppedDimension: 'Größe ohne Zuschnitt',
      copyElementLink: 'Link zum Objekt kopieren',
      linkToElement: 'Link zum Objekt',
      wrapSelectionInFrame: 'Auswahl in Rahmen setzen',
    },
    elementLink: {
      title: 'Link zum Objekt',
      desc: 'Klicke auf eine Form auf der Zeichenfläche oder füge einen Link ein.',
      notFound: 'Das verlinkte Objekt wurde auf der Zeichenfläche nicht gefunden.',
    },
    search: {
      title: 'Auf der Zeichenfläche suchen',
      noMatch: 'Keine Treffer …',
      singleResult: 'Treffer',
      multipleResults: 'Treffer',
      placeholder: 'Text auf der Zeichenfläche suchen …',
    },
    buttons: {
      copyLink: 'Link kopieren',
      systemMode: 'Systemeinstellung',
    },
    errors: {
      saveLibraryError:
        'Die Bibliothek konnte nicht gespeichert werden. Speichere sie als Datei auf deinem Computer, damit keine Änderungen verloren gehen.',
    },
    element: {
      rectangle: 'Rechteck',
      diamond: 'Raute',
      ellipse: 'Ellipse',
      arrow: 'Pfeil',
      line: 'Linie',
      freedraw: 'Freihand',
      text: 'Text',
      image: 'Bild',
      group: 'Gruppe',
      frame: 'Rahmen',
      magicframe: 'Wireframe zu Code',
      embeddable: 'Web-Einbettung',
      selection: 'Auswahl',
      iframe: 'IFrame',
    },
    hints: {
      dismissSearch: 'Escape beendet die Suche',
      arrowTool: 'Klicke für mehrere Punkte, ziehe für eine einzelne Linie. Drücke erneut {{arrowShortcut}}, um die Pfeilart zu ändern.',
      createFlowchart: 'Halte CtrlOrCmd und eine Pfeiltaste gedrückt, um ein Flussdiagramm zu erstellen',
      enterCropEditor: 'Doppelklicke auf das Bild oder drücke Eingabe, um es zuzuschneiden',
      leaveCropEditor: 'Klicke außerhalb des Bildes oder drücke Eingabe oder Escape, um das Zuschneiden zu beenden',
    },
    shareDialog: {
      or: 'Oder',
    },
    helpDialog: {
      createFlowchart: 'Flussdiagramm aus einem Element erstellen',
      navigateFlowchart: 'Im Flussdiagramm bewegen',
      cropStart: 'Bild zuschneiden',
      cropFinish: 'Zuschneiden beenden',
    },
    stats: {
      shapes: 'Formen',
      fullTitle: 'Eigenschaften von Zeichenfläche und Form',
      generalStats: 'Allgemein',
      elementProperties: 'Eigenschaften der Form',
    },
    toast: {
      copyToClipboardAsSvg: '{{exportSelection}} als SVG in die Zwischenablage kopiert\n({{exportColorScheme}})',
      elementLinkCopied: 'Link in die Zwischenablage kopiert',
    },
    quickSearch: {
      placeholder: 'Schnellsuche',
    },
    fontList: {
      badge: {
        old: 'alt',
      },
      sceneFonts: 'In dieser Szene',
      availableFonts: 'Verfügbare Schriften',
      empty: 'Keine Schriften gefunden',
    },
    userList: {
      empty: 'Keine Personen gefunden',
      hint: {
        text: 'Klicke auf eine Person, um ihr zu folgen',
        followStatus: 'Du folgst dieser Person gerade',
        inCall: 'Die Person ist in einem Sprachanruf',
        micMuted: 'Das Mikrofon der Person ist stummgeschaltet',
        isSpeaking: 'Die Person spricht',
      },
    },
    commandPalette: {
      title: 'Befehlspalette',
      shortcuts: {
        select: 'Auswählen',
        confirm: 'Bestätigen',
        close: 'Schließen',
      },
      recents: 'Zuletzt verwendet',
      search: {
        placeholder: 'Menüs und Befehle durchsuchen und versteckte Funktionen entdecken',
        noMatch: 'Keine passenden Befehle …',
      },
      itemNotAvailable: 'Befehl nicht verfügbar …',
      shortcutHint: 'Befehlspalette: {{shortcut}}',
    },
  },
  'zh-CN': {
    labels: {
      changeStroke: '更改描边颜色',
      changeBackground: '更改背景颜色',
      arrowhead_crowfoot_many: '鸦脚（多）',
      arrowhead_crowfoot_one: '鸦脚（一）',
      arrowhead_crowfoot_one_or_many: '鸦脚（一或多）',
      more_options: '更多选项',
      arrowtypes: '箭头类型',
      arrowtype_sharp: '直线箭头',
      arrowtype_round: '曲线箭头',
      arrowtype_elbowed: '折线箭头',
      clearCanvas: '清除画布',
      toggleGrid: '切换网格',
      loadScene: '从文件加载场景',
      showFonts: '显示字体选择器',
      theme: '主题',
      link: {
        hint: '在此输入或粘贴链接',
        goToElement: '转到目标对象',
      },
      lineEditor: {
        editArrow: '编辑箭头',
      },
      followUs: '关注我们',
      discordChat: 'Discord 聊天',
      zoomToFitViewport: '缩放以适应视图',
      zoomToFitSelection: '缩放以适应选区',
      zoomToFit: '缩放以显示所有元素',
      installPWA: '在本地安装 Excalidraw（PWA）',
      autoResize: '启用文本自动调整大小',
      imageCropping: '图片裁剪',
      unCroppedDimension: '未裁剪尺寸',
      copyElementLink: '复制对象链接',
      linkToElement: '链接到对象',
      wrapSelectionInFrame: '将选区放入画框',
    },
    elementLink: {
      title: '链接到对象',
      desc: '单击画布上的形状，或粘贴链接。',
      notFound: '在画布上找不到链接的对象。',
    },
    search: {
      title: '在画布上查找',
      noMatch: '没有找到匹配项……',
      singleResult: '个结果',
      multipleResults: '个结果',
      placeholder: '在画布上查找文本……',
    },
    buttons: {
      copyLink: '复制链接',
      systemMode: '跟随系统',
    },
    errors: {
      saveLibraryError: '无法将素材库保存到存储中。请把素材库保存为本地文件，以免丢失更改。',
    },
    element: {
      rectangle: '矩形',
      diamond: '菱形',
      ellipse: '椭圆',
      arrow: '箭头',
      line: '线条',
      freedraw: '自由书写',
      text: '文本',
      image: '图片',
      group: '分组',
      frame: '画框',
      magicframe: '线框图至代码',
      embeddable: '嵌入网页',
      selection: '选区',
      iframe: 'IFrame',
    },
    hints: {
      dismissSearch: '按 Esc 退出搜索',
      arrowTool: '单击设置多个点，拖动画单条线。再按 {{arrowShortcut}} 切换箭头类型。',
      createFlowchart: '按住 CtrlOrCmd 和方向键创建流程图',
      enterCropEditor: '双击图片或按 Enter 裁剪图片',
      leaveCropEditor: '单击图片外部或按 Enter 或 Esc 完成裁剪',
    },
    shareDialog: {
      or: '或',
    },
    helpDialog: {
      createFlowchart: '从一般元素创建流程图',
      navigateFlowchart: '在流程图中移动',
      cropStart: '裁剪图片',
      cropFinish: '完成图片裁剪',
    },
    stats: {
      shapes: '形状',
      fullTitle: '画布与形状属性',
      generalStats: '常规',
      elementProperties: '形状属性',
    },
    toast: {
      copyToClipboardAsSvg: '已将{{exportSelection}}作为 SVG 复制到剪贴板\n（{{exportColorScheme}}）',
      elementLinkCopied: '链接已复制到剪贴板',
    },
    quickSearch: {
      placeholder: '快速搜索',
    },
    fontList: {
      badge: {
        old: '旧',
      },
      sceneFonts: '此场景中',
      availableFonts: '可用字体',
      empty: '未找到字体',
    },
    userList: {
      empty: '未找到用户',
      hint: {
        text: '单击用户以跟随',
        followStatus: '你正在跟随此用户',
        inCall: '用户正在语音通话中',
        micMuted: '用户的麦克风已静音',
        isSpeaking: '用户正在讲话',
      },
    },
    commandPalette: {
      title: '命令面板',
      shortcuts: {
        select: '选择',
        confirm: '确认',
        close: '关闭',
      },
      recents: '最近使用',
      search: {
        placeholder: '搜索菜单和命令，发现隐藏功能',
        noMatch: '没有匹配的命令……',
      },
      itemNotAvailable: '命令不可用……',
      shortcutHint: '命令面板：{{shortcut}}',
    },
  },
};
