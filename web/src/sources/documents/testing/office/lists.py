# Writes lists.docx with python-docx's default template: paragraphs numbered by
# their style only, as python-docx and Word write "List Bullet" and "List Number".
import docx

d = docx.Document()
d.add_paragraph('Shopping')
d.add_paragraph('Bread', style='List Bullet')
d.add_paragraph('Rye', style='List Bullet 2')
d.add_paragraph('Milk', style='List Bullet')
d.add_paragraph('Steps')
d.add_paragraph('Mix', style='List Number')
d.add_paragraph('Bake', style='List Number')
d.save('lists.docx')
