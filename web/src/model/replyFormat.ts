// The reply format the filing prompt shows the chatbot and the reply parser
// reads. An illustration with "//" comments, not valid JSON; the parser knows
// it, so a pasted prompt never reads as a reply.

export const SCHEMA_EXAMPLE = String.raw`{
  "conversation": {
    "title": "Keeping large-model training stable", // a clear, complete name
    "date": "2025-03-14", // YYYY-MM-DD; omit when it cannot be told
    "summary": "We looked at why large training runs diverge and which safeguards keep them stable. The discussion covered gradient clipping, warmup and loss spikes." // 2-4 sentences, stored as a readable source page
  },
  "nodes": [
    {
      "title": "Gradient clipping", // an entity noun phrase; title + category_path is the match and de-duplication key
      "category_path": "Machine Learning/Optimization", // reuse an existing path when it fits
      "summary": "Caps the gradient's size before each step so one outlier batch cannot derail training.", // ONE short line (<= ~25 words): a condensed angle, not a copy of the lead
      "body_md": "Gradient clipping limits how large a gradient may be before the optimizer applies it. It keeps one outlier batch from throwing a long training run off course.[^1]\n\n## How it works\n\nWhen the global norm of all gradients exceeds a threshold, every gradient is scaled down by the same factor, so the step keeps its direction but not its size.\n\n## Key points\n\n- Clipping by the global norm preserves the update direction.\n- The threshold is tuned together with the learning rate.\n\n## References\n\n[^1]: [Source title](https://example.com/source)", // the footnote is a placeholder: never copy it; cite only sources the conversation named
      "links": ["Exploding gradients", "Learning rate warmup"], // related concept titles, for graph edges
      "tags": ["optimization", "training"],
      "source_ref": "turns 3-5", // optional provenance
      "quizzes": [
        {
          "kind": "mcq",
          "prompt": "Why does clipping by the global norm keep the update direction intact?",
          "options": [
            "It scales every gradient by one shared factor",
            "It caps each coordinate at its own fixed bound",
            "It drops the largest gradients from the batch",
            "It lowers the learning rate for the large steps"
          ],
          "answer": "It scales every gradient by one shared factor",
          "explanation": "All components shrink by the same factor, so only the step's length changes."
        },
        {
          "kind": "cloze",
          "prompt": "Global-norm clipping rescales the gradient when its ____ exceeds the threshold.",
          "options": ["L2 norm", "mean value", "variance", "top entry"],
          "answer": "L2 norm"
        },
        {
          "kind": "truefalse",
          "prompt": "Clipping by the global norm changes the direction of the update step.",
          "answer": false
        }
      ]
    }
  ]
}`;
