import type { LocaleTable } from '../types';

export const desktopZh = {
  settingsPopup: {
    close: '关闭设置',
    account: '账户',
    licenses: '许可证',
  },
  display: {
    label: '显示大小',
    descCapped: '这个窗口最多允许 {{max}}%；把窗口拉宽可以放得更大。',
    reset: '重置',
  },
  tour: {
    welcome: '阅读、写作、画图、查资料，都在一个地方。值得记住的内容，会长成你的 Wiki。',
    sources: '“资料”是你电脑上的一个文件夹。在这里可以阅读各种文件：文档（pdf、docx、csv…）、画布、代码和视频。',
    conversation: '选好工作区后，就可以向你的 AI 助手提问。AI 对话或资料里值得留下的内容，点击“保存到 Wiki”即可。',
    messages: '保存的页面会在“消息”里等你确认。你的第一条就在这里，打开它。',
    messagesHave: '保存的页面会在“消息”里等你确认。',
    review: '检查一下，然后点击“加入 Wiki”保存。',
    wiki: '你的 Wiki 会自己生长：保存的内容会更新页面、创建新页面，甚至重新整理结构。它还能连接 ChatGPT 和 Claude，成为它们的第二大脑。',
    home: '每个发光的点都是一个页面。点击它的名字即可打开。',
    page: '这个页面由你来改。点击“编辑”进入编辑模式，可以使用 Markdown、笔记和高亮。',
    internalize: '在“内化”里，每天做一轮简短的测验。点击“开始”。',
    round: '答对会强化你的记忆。一个页面的题目全部答对，它就会在知识星球上闪耀金光。',
    signin: '登录后即可备份你的 Wiki，并在多台设备间同步。然后回到“资料”，选择一个文件夹开始。',
  },
  vault: {
    folder: 'Zemro 文件夹',
    change: '更改…',
    moveTitle: '移动 Zemro 文件夹？',
    moveBody: 'Zemro 将重新启动，并把你的 Wiki 和工作区移动到 {{folder}}。',
    moveConfirm: '移动并重启',
    moving: '正在移动…',
    moveRefused: {
      same: '这已经是你的 Zemro 文件夹。',
      nested: '请选择当前 Zemro 文件夹之外的位置。',
      notEmpty: '该位置已有包含文件的 Wiki 或 Sources 文件夹。请选择一个空的位置。',
      failed: '无法移动文件夹。',
    },
    configKept:
      'Zemro 无法读取其设置文件，已使用默认的 Zemro 文件夹启动。无法读取的文件已保留为 {{file}}。如果你曾移动过 Zemro 文件夹，请通过“更改…”重新选择它。',
    configNotAFile: 'Zemro 无法读取其设置文件，暂时使用默认的 Zemro 文件夹运行；在该文件修复之前，无法记住文件夹的选择。',
  },
  workspace: {
    problem: {
      unknown: '该工作区已不在列表中。',
      missing: '该文件夹已不存在。',
      drive: '请选择一个文件夹，而不是整个磁盘。',
      wiki: '这个文件夹存放着你的 Zemro Wiki。请另选一个：AI 助手只能通过 Zemro 修改 Wiki，每处修改都由你审阅。',
      system: '这是系统文件夹。请选择你自己的文件夹。',
      notPicked: '请先选择一个位置。',
      unsaved: '有一个你编辑过的文件未能保存，因此没有切换工作区。请重试，或先把文字复制出来。',
    },
  },
  shell: {
    nav: '应用',
    sources: '资料',
  },
  sources: {
    rename: '重命名',
    reveal: '在资源管理器中显示',
  },
  wiki: {
    renameExists: '这里已经有同名的章节。',
    renameInvalid: '章节名称不能包含“/”。',
  },
  window: {
    minimize: '最小化',
    maximize: '最大化',
    restore: '还原',
    close: '关闭',
    openInNewWindow: '在新窗口中打开',
    closeUnsaved: '你编辑的一个文件没能保存，所以这个窗口没有关闭。请先把文字复制出来，或者再关一次窗口以强制关闭。',
    changesNotSaved: '有修改未能保存。它们仍保留在此窗口中，下次相应项目变化时 Zemro 会再次尝试保存。',
    dismiss: '知道了',
  },
  spell: {
    menu: '拼写',
    ignore: '添加到词典',
    unignore: '从词典中移除',
    offFile: '对此文件关闭',
    onFile: '对此文件开启',
  },
  restore: {
    pendingOne: '恢复已保存，但页面文件 {{file}} 正被其他程序打开，暂时无法更新。Zemro 会先显示恢复后的内容，文件一释放就完成恢复。',
    pendingMany:
      '恢复已保存，但有 {{count}} 个页面文件（例如 {{file}}）正被其他程序打开，暂时无法更新。Zemro 会先显示恢复后的内容，文件一释放就完成恢复。',
  },
} satisfies LocaleTable;
