// The onboarding chapter in German: what the program is and how to use it.

import type { OnboardingSet } from './types';

export const ONBOARDING_DE: OnboardingSet = {
  lang: 'de',
  chapter: 'Erste Schritte mit Zemro',
  pages: [
    {
      id: 'n_ob_01_welcome',
      title: 'Willkommen bei Zemro',
      summary: 'Zemro macht aus dem, was du in Gesprächen mit KI-Chatbots lernst, ein Wiki auf deinem eigenen Computer und hilft dir, es zu behalten.',
      links: ['Gelerntes nach Zemro bringen', 'Dein Wiki, geordnet und leicht zu navigieren', 'Erinnerungsfarben und Wiederholung'],
      bodyMd: `Zemro ist ein Desktop-Wiki für das, was du lernst. Du fragst einen Chatbot etwas, die Antwort ist gut, und eine Woche später ist sie vergessen. Zemro hält sie fest: Die nützlichen Teile deiner Gespräche werden zu Seiten eines Wikis, und das Wiki hilft dir, sie zu behalten.

Du liest gerade das erste Kapitel deines Wikis. Es ist so zu dir gekommen wie jedes neue Wissen: als Nachricht im Posteingang, die du geprüft und angenommen hast.

## So funktioniert es

1. **Erfassen.** Kopiere unter **Aufnehmen** den Ablage-Prompt zusammen mit deinem Gespräch in einen beliebigen Chatbot und füge seine Antwort wieder ein. Auch ein KI-Agent, der auf deinem Computer läuft, kann direkt ins Wiki speichern.
2. **Prüfen.** Jeder Vorschlag wartet im Posteingang. Du siehst jede neue oder geänderte Seite, bevor sie übernommen wird, und entscheidest, was bleibt.
3. **Lesen und bearbeiten.** Seiten liegen in Kapiteln unter **Wiki**. Jede Seite kannst du umschreiben, kommentieren und neu ordnen.
4. **Behalten.** Zu jeder Seite gibt es Quizfragen. Kurze tägliche Runden unter **Verinnerlichen** holen zurück, was zu verblassen droht, und die Farben auf der **Startseite** zeigen, wie gut du jede Seite kennst.

## Deine Daten bleiben bei dir

Alles liegt auf deinem Computer. Standardmäßig ist dein Tresor ein Ordner namens Zemro in deinem Dokumente-Ordner: Sein Ordner Wiki enthält eine Markdown-Datei pro Seite, sein Ordner Sources deine Arbeitsbereiche mit Notizen und Dateien. Weitere Angaben wie Quizfragen und der Wiederholungsverlauf liegen in einer lokalen Datenbank. Ein Konto ist freiwillig; es ergänzt die Synchronisierung zwischen Geräten und Sicherungen.

## Wie es weitergeht

Lies [[Gelerntes nach Zemro bringen]], um dein erstes Gespräch abzulegen, und dann [[Erinnerungsfarben und Wiederholung]], um zu sehen, wie das Behalten funktioniert.`,
      quizzes: [
        {
          id: 'q_welcome_1',
          kind: 'mcq',
          prompt: 'Wie gelangt neues Wissen in dein Zemro-Wiki?',
          options: [
            'Als Vorschläge im Posteingang, die du prüfst und annimmst',
            'Zemro kopiert jedes Chatbot-Gespräch automatisch',
            'Nur indem du jede Seite von Hand tippst',
            'Durch das Herunterladen von Seiten von einem öffentlichen Server',
          ],
          answer: 'Als Vorschläge im Posteingang, die du prüfst und annimmst',
          explanation: 'Chatbot-Antworten und Speicherungen von Agenten werden zu Vorschlägen im Posteingang; nichts landet im Wiki, bevor du es annimmst.',
        },
        {
          id: 'q_welcome_4',
          kind: 'truefalse',
          prompt: 'Für Zemro brauchst du ein Konto.',
          answer: 'false',
          explanation: 'Zemro hält dein Wiki auf deinem eigenen Computer. Ein Konto ist freiwillig und ergänzt Synchronisierung und Sicherungen.',
        },
        {
          id: 'q_welcome_3',
          kind: 'mcq',
          prompt: 'Wo speichert Zemro den Text deiner Seiten?',
          options: [
            'In einer Markdown-Datei pro Seite im Ordner Wiki deines Tresors',
            'Nur auf einem Cloud-Server',
            'In dem Chatbot, mit dem du gesprochen hast',
            'In einer einzigen PDF-Datei',
          ],
          answer: 'In einer Markdown-Datei pro Seite im Ordner Wiki deines Tresors',
          explanation: 'Der Tresor, standardmäßig ein Ordner Zemro unter Dokumente, enthält einen Ordner Wiki mit einer Markdown-Datei pro Seite.',
        },
      ],
    },
    {
      id: 'n_ob_03_capture',
      title: 'Gelerntes nach Zemro bringen',
      summary: 'Lege ein Gespräch mit dem Ablage-Prompt ab oder lass einen KI-Agenten ins Wiki speichern; in beiden Fällen kommt das Ergebnis zur Prüfung in den Posteingang.',
      links: ['Willkommen bei Zemro', 'Dein Wiki, geordnet und leicht zu navigieren', 'Seiten und Kapitel selbst gestalten'],
      bodyMd: `Es gibt zwei Wege, Gelerntes nach Zemro zu bringen. Beide enden am selben Ort: im Posteingang, wo du entscheidest, was Teil deines Wikis wird.

## Mit einem beliebigen Chatbot: der Ablage-Prompt

1. Öffne **Aufnehmen** und kopiere den Ablage-Prompt. Er erklärt dem Chatbot, wie er Wiki-Seiten schreiben soll, und enthält eine Gliederung deiner vorhandenen Kapitel und Seiten, damit er eine Seite ergänzt, statt eine zweite zu schreiben.
2. Füge den Prompt in den Chatbot ein, mit dem du gesprochen hast (oder hänge dein Gespräch an), und sende ihn ab.
3. Kopiere die ganze Antwort des Chatbots und füge sie wieder in Zemro ein.

Zemro liest die Antwort, auch wenn der Chatbot sie in zusätzlichen Text verpackt oder abgeschnitten hat, und entscheidet für jede vorgeschlagene Seite, ob sie neu ist, eine vorhandene Seite ergänzt oder doppelt wäre.

## Mit einem KI-Agenten

Unter **Quellen** öffnest du einen Arbeitsbereich, einen Ordner mit deinen eigenen Notizen, PDFs und anderen Dateien, und arbeitest mit einem KI-Programmieragenten, der auf deinem Computer läuft. Wenn etwas aufbewahrt werden soll, speichert der Agent es ins Wiki. Auch seine Speicherungen kommen als Vorschläge an.

## Einen Vorschlag prüfen

Jeder Vorschlag ist eine Nachricht im Posteingang. Öffne sie, um jede Seite zu sehen, die sie hinzufügen oder ändern würde, bis hin zu einzelnen Feldern und geänderten Abschnitten. Nimm an, was du willst, lass weg, was du nicht willst, oder verwirf die ganze Nachricht. Jede bearbeitete Nachricht wird festgehalten, sodass du sie später rückgängig machen kannst.

## Tipps

- Ein Gespräch kann mehrere Seiten ergeben und andere ergänzen.
- Seiten, die du selbst bearbeitet hast, werden nie ohne dein Zutun von einem Vorschlag überschrieben.`,
      quizzes: [
        {
          id: 'q_capture_1',
          kind: 'mcq',
          prompt: 'Warum enthält der Ablage-Prompt eine Gliederung deines vorhandenen Wikis?',
          options: [
            'Damit der Chatbot vorhandene Seiten ergänzt, statt sie doppelt anzulegen',
            'Damit der Chatbot Seiten löscht, die er für überflüssig hält',
            'Um dein ganzes Wiki als Sicherung beim Chatbot-Anbieter hochzuladen',
            'Tut er nicht; der Prompt ist immer gleich',
          ],
          answer: 'Damit der Chatbot vorhandene Seiten ergänzt, statt sie doppelt anzulegen',
          explanation: 'Mit der Gliederung kennt der Chatbot deine Kapitel und Seiten und kann neues Wissen dort einordnen, wo es hingehört.',
        },
        {
          id: 'q_capture_4',
          kind: 'cloze',
          prompt: 'Nachdem der Chatbot geantwortet hat, fügst du seine ____ wieder in Zemro ein, das daraus Vorschläge im Posteingang macht.',
          options: ['Antwort', 'Passwort', 'Bildschirmfoto', 'Browserverlauf'],
          answer: 'Antwort',
          explanation: 'Zemro liest die Seiten aus der Antwort des Chatbots, auch wenn sie in zusätzlichen Text verpackt oder abgeschnitten ist.',
        },
        {
          id: 'q_capture_3',
          kind: 'truefalse',
          prompt: 'Seiten, die ein KI-Agent speichert, umgehen den Posteingang und landen direkt im Wiki.',
          answer: 'false',
          explanation: 'Speicherungen von Agenten kommen wie abgelegte Gespräche als Vorschläge in den Posteingang und warten auf deine Prüfung.',
        },
      ],
    },
    {
      id: 'n_ob_04_wiki',
      title: 'Dein Wiki, geordnet und leicht zu navigieren',
      summary: 'Seiten liegen in Kapiteln innerhalb eines Bandes; verwandte Seiten verweisen aufeinander, und Inhaltsseite und Wissensglobus helfen dir, dich zurechtzufinden.',
      links: ['Gelerntes nach Zemro bringen', 'Seiten und Kapitel selbst gestalten', 'Erinnerungsfarben und Wiederholung'],
      bodyMd: `Dein Wissen ist in drei Ebenen geordnet: **Bände**, **Kapitel** und **Seiten**.

## Bände, Kapitel und Seiten

- Eine **Seite** behandelt einen Gedanken, oben mit einer kurzen Zusammenfassung und darunter mit ihrem Text.
- Ein **Kapitel** fasst Seiten zu einem Thema zusammen. Kapitel lassen sich mit einem Schrägstrich verschachteln, etwa „Cloud/Netzwerk“.
- Ein **Band** enthält ein ganzes Wiki. Es ist immer ein Band aktiv; andere kannst du ins Bücherregal stellen und später zurückholen.

## Sich zurechtfinden

- **Wiki** zeigt den Inhalt des aktiven Bandes: jedes Kapitel mit seinen Seiten, in der Reihenfolge, die du wählst.
- Die **Startseite** zeigt den Wissensglobus: Jeder leuchtende Punkt ist eine Seite, und Linien verbinden verwandte Seiten. Ein Klick auf einen Namen öffnet die Seite.
- Jede Seite führt ihre **verwandten Seiten** auf, und Verweise im Text bringen dich direkt dorthin.
- Jede Seite zeigt außerdem, woher sie stammt: aus welchen Gesprächen und Quellen sie entstanden ist.

## Ordnung halten

Wenn ein Vorschlag eine Seite hinzufügt, nennt er das Kapitel, zu dem sie gehört, und der Ablage-Prompt hält den Chatbot dazu an, deine Kapitel weiterzuverwenden. Du kannst jederzeit selbst eine Seite verschieben, ein Kapitel umbenennen oder die Reihenfolge ändern.

Gelöschte Seiten kommen zuerst in den Papierkorb. Von dort kannst du sie 30 Tage lang wiederherstellen.`,
      quizzes: [
        {
          id: 'q_wiki_1',
          kind: 'mcq',
          prompt: 'Wie ist das Wissen in einem Zemro-Wiki geordnet?',
          options: [
            'Bände enthalten Kapitel, und Kapitel enthalten Seiten',
            'Alle Seiten stehen in einer flachen Liste',
            'Seiten werden nur nach ihrem Hinzufügedatum sortiert',
            'Jedes Gespräch wird zu einem eigenen Band',
          ],
          answer: 'Bände enthalten Kapitel, und Kapitel enthalten Seiten',
          explanation: 'Ein Band ist ein ganzes Wiki, Kapitel fassen Seiten nach Thema zusammen und lassen sich verschachteln, und eine Seite behandelt einen Gedanken.',
        },
        {
          id: 'q_wiki_2',
          kind: 'truefalse',
          prompt: 'Eine gelöschte Seite lässt sich 30 Tage lang aus dem Papierkorb wiederherstellen.',
          answer: 'true',
          explanation: 'Gelöschte Seiten kommen zuerst in den Papierkorb und werden nach 30 Tagen endgültig entfernt.',
        },
        {
          id: 'q_wiki_3',
          kind: 'mcq',
          prompt: 'Was zeigt der Wissensglobus auf der Startseite?',
          options: [
            'Deine Seiten als leuchtende Punkte, mit Linien zwischen verwandten Seiten',
            'Eine Karte der Server, die dein Wiki speichern',
            'Die Länder, aus denen deine Quellen stammen',
            'Andere Nutzer, die dieselben Themen lernen',
          ],
          answer: 'Deine Seiten als leuchtende Punkte, mit Linien zwischen verwandten Seiten',
          explanation: 'Jeder Punkt ist eine Seite; ihr Leuchten zeigt, wie gut du sie kennst, und ein Klick auf den Namen öffnet sie.',
        },
      ],
    },
    {
      id: 'n_ob_05_page',
      title: 'Seiten und Kapitel selbst gestalten',
      summary: 'Bearbeite Seiten direkt, markiere und kommentiere sie, sperre die, die so bleiben sollen, und ordne Kapitel neu, wenn dein Verständnis wächst.',
      links: ['Dein Wiki, geordnet und leicht zu navigieren', 'Gelerntes nach Zemro bringen', 'Erinnerungsfarben und Wiederholung'],
      bodyMd: `Eine Seite, die ein Chatbot geschrieben hat, ist ein erster Entwurf. Zu deiner wird sie, wenn du sie korrigierst, kürzt und mit dem verbindest, was du schon weißt.

## Bearbeiten

- Doppelklicke auf einen Abschnitt, um ihn direkt zu bearbeiten, oder schalte die Seite in den Editor, um den ganzen Text zu ändern.
- Seiten werden in Markdown geschrieben. Neben Überschriften, Listen, Tabellen und Code kannst du Hinweisboxen, hervorgehobenen Text, Formeln, Diagramme und Verweise auf andere Seiten in [[doppelten Klammern]] verwenden.
- Zemro bewahrt frühere Fassungen einer Seite auf, sodass sich eine Änderung zurücknehmen lässt.

## Lesenotizen

Markiere Text, um ihn hervorzuheben oder eine Notiz anzuhängen. Deine Markierungen und Notizen bleiben auf der Seite und sind beim nächsten Öffnen wieder da.

## Deine Arbeit schützen

Sobald du eine Seite selbst bearbeitet hast, überschreiben Vorschläge von Chatbots und Agenten sie nicht mehr ohne dein Zutun. Du kannst eine Seite auch **sperren**: Dann ändert sie überhaupt kein Vorschlag mehr.

## Kapitel

Auf der Seite **Wiki** kannst du Kapitel umbenennen, Seiten zwischen ihnen verschieben und ihre Reihenfolge ändern. Die Quizfragen einer Seite ziehen mit ihr um.

## Quizfragen

Jede Seite hat ihre eigenen Quizfragen: Multiple Choice, Lückentext sowie Richtig oder Falsch. Eine unpassende Frage kannst du bearbeiten oder löschen und neue anfordern.`,
      quizzes: [
        {
          id: 'q_page_1',
          kind: 'mcq',
          prompt: 'Was passiert, wenn du eine Seite sperrst?',
          options: [
            'Kein Vorschlag eines Chatbots oder Agenten kann sie ändern',
            'Die Seite wird im Inhaltsverzeichnis ausgeblendet',
            'Die Seite lässt sich nicht mehr lesen',
            'Ihre Quizfragen werden gelöscht',
          ],
          answer: 'Kein Vorschlag eines Chatbots oder Agenten kann sie ändern',
          explanation: 'Eine gesperrte Seite behält ihren Text; Vorschläge, die sie ändern würden, werden abgelehnt.',
        },
        {
          id: 'q_page_2',
          kind: 'truefalse',
          prompt: 'Markierungen und Notizen, die du beim Lesen anlegst, bleiben auf der Seite.',
          answer: 'true',
          explanation: 'Lesenotizen werden mit der Seite gespeichert und sind beim nächsten Öffnen wieder da.',
        },
        {
          id: 'q_page_3',
          kind: 'mcq',
          prompt: 'In welchem Format werden Zemro-Seiten geschrieben?',
          options: ['Markdown', 'Word-Dokumente', 'Reine Bilder', 'Tabellenkalkulationen'],
          answer: 'Markdown',
          explanation: 'Seiten sind Markdown-Dateien mit Erweiterungen wie Hinweisboxen, Formeln, Diagrammen und Verweisen zwischen Seiten.',
        },
      ],
    },
    {
      id: 'n_ob_06_recall',
      title: 'Erinnerungsfarben und Wiederholung',
      summary: 'Jede Seite hat einen Gedächtniszustand, der als Farbe erscheint; kurze tägliche Quizrunden verhindern, dass Gelerntes verblasst.',
      links: ['Willkommen bei Zemro', 'Seiten und Kapitel selbst gestalten', 'Gelerntes nach Zemro bringen'],
      bodyMd: `Etwas einmal gelesen zu haben heißt noch nicht, es zu wissen. Zemro verfolgt, wie gut du jede Seite kennst, und stellt dir die richtigen Fragen zur richtigen Zeit.

## Die Farben

- **Grau:** neu. Du hast die Seite weder gelesen noch ihre Quizfragen beantwortet.
- **Silber:** vertraut. Du hast die Seite gelesen oder ihre Quizfragen beantwortet, ohne sie zu lesen.
- **Gold:** verinnerlicht. Du hast die Seite gelesen und ihre Quizfragen beantwortet; je heller das Gold, desto besser kennst du sie.

Die Farben erscheinen auf dem Wissensglobus der **Startseite**, im Inhaltsverzeichnis und auf jeder Seite.

## Vergessen und Stabilität

Erinnerung verblasst mit der Zeit. Zemro bildet das mit einer Vergessenskurve ab: Jede Seite hat eine Stabilität, die Zeit, bis du beginnst, sie zu vergessen. Richtige Antworten erhöhen die Stabilität, sodass die nächste Wiederholung später kommen kann; eine falsche Antwort holt die Seite bald zurück. Fällig wird eine Seite, wenn du eine Frage falsch beantwortet hast, wenn sie verblasst ist oder wenn einige ihrer Quizfragen noch nie beantwortet wurden.

## Wiederholungsrunden

**Verinnerlichen** stellt jeden Tag eine kurze Runde aus den Seiten zusammen, die es am nötigsten haben, mit einem Tagesziel zum Abhaken. Antworte per Klick oder mit der Tastatur: Zifferntasten wählen eine Option, Enter geht weiter. **Heute** zeigt deinen Fortschritt, und mit der Zeit passt Zemro seine Vorhersagen daran an, wie du tatsächlich antwortest.

Ein paar Minuten am Tag genügen, um auch ein großes Wiki lebendig zu halten.`,
      quizzes: [
        {
          id: 'q_recall_1',
          kind: 'mcq',
          prompt: 'Was bedeutet eine goldene Seite?',
          options: [
            'Du hast die Seite gelesen und ihre Quizfragen beantwortet',
            'Die Seite wurde von einem Chatbot geschrieben',
            'Die Seite wurde noch nicht geöffnet',
            'Die Seite ist gesperrt',
          ],
          answer: 'Du hast die Seite gelesen und ihre Quizfragen beantwortet',
          explanation: 'Grau ist neu, Silber vertraut und Gold verinnerlicht: gelesen und geprüft. Helleres Gold heißt, dass du sie besser kennst.',
        },
        {
          id: 'q_recall_2',
          kind: 'truefalse',
          prompt: 'Eine richtige Antwort erhöht die Stabilität einer Seite, sodass ihre nächste Wiederholung später kommen kann.',
          answer: 'true',
          explanation: 'Die Stabilität wächst mit erfolgreichen Wiederholungen; eine falsche Antwort holt die Seite bald zurück.',
        },
        {
          id: 'q_recall_3',
          kind: 'mcq',
          prompt: 'Was davon macht eine Seite zur Wiederholung fällig?',
          options: [
            'Eine falsche Antwort auf eine ihrer Quizfragen',
            'Das Umbenennen ihres Kapitels',
            'Eine neue Markierung',
            'Das Öffnen in einem neuen Fenster',
          ],
          answer: 'Eine falsche Antwort auf eine ihrer Quizfragen',
          explanation: 'Eine Seite ist fällig, wenn eine Frage falsch beantwortet wurde, wenn sie verblasst ist oder wenn einige ihrer Quizfragen nie beantwortet wurden.',
        },
      ],
    },
  ],
};
