// Sample wiki: evaluating LLM applications, and prompts.

import { cloze, mcq, tf, type SampleChapter } from './write';

export const LLMOPS_QUALITY_CHAPTERS: SampleChapter[] = [
  {
    path: 'LLMOps/Evaluation',
    pages: [
      {
        title: 'LLM evaluation',
        summary: 'LLM evaluation measures whether an LLM application gives correct, grounded, safe and useful outputs, combining test sets, automatic metrics, model judges and human review.',
        tags: ['llmops', 'evaluation'],
        links: ['Golden dataset', 'LLM-as-a-judge', 'Groundedness', 'Offline and online evaluation', 'Retrieval evaluation', 'LLMOps'],
        ref: 'turns 11-14',
        sources: [4, 8],
        body: `Traditional ML has a clear metric such as accuracy on a labelled test set. LLM applications produce free text, often with many acceptable answers, so evaluation needs several tools at once.

## What to evaluate

- **Correctness:** is the answer right?
- **Groundedness / faithfulness:** is it supported by the provided context?
- **Relevance and completeness:** does it address the question fully?
- **Format:** valid JSON, required fields, length limits.
- **Safety:** refusals where appropriate, no harmful or leaked content.
- **Cost and latency** alongside quality.

## Methods

- **Deterministic checks:** exact match for short answers, regular expressions, JSON schema validation, "must mention X".
- **Reference-based metrics:** similarity to a reference answer (embedding similarity; n-gram metrics such as BLEU or ROUGE are weak for open-ended answers).
- **LLM-as-a-judge:** a strong model grades outputs against a rubric.
- **Human review:** the ground truth for subjective quality, used to calibrate the automatic methods.

## Benchmarks versus your application

Public benchmarks (MMLU and the like) compare models in general, but they can be contaminated and rarely match your task. What decides a release is a **task-specific test set**, the golden dataset, run on every change to prompt, model, retrieval or parameters.

## Making it a habit

Treat evaluations like tests in CI: run them automatically, track scores over time, and block releases that regress.`,
        quizzes: [
          mcq(
            'What should decide whether a prompt change is released?',
            [
              'Results on a task-specific test set that reflects the application',
              'The model\'s score on a public leaderboard',
              'How long the new prompt is',
              'Whether the developer liked a few answers',
            ],
            0,
            'Public benchmarks rarely match your task; a golden dataset does.',
          ),
          cloze(
            'Checking whether an answer is supported by the retrieved context is called checking its ____.',
            ['groundedness', 'perplexity', 'cardinality', 'latency'],
            0,
            'Groundedness (faithfulness) guards against hallucinated claims.',
          ),
          tf(
            'N-gram overlap metrics such as BLEU are reliable measures of quality for open-ended chat answers.',
            false,
            'Many good answers share few words with the reference; such metrics correlate poorly with quality.',
          ),
          mcq(
            'What role does human review play in LLM evaluation?',
            [
              'It provides ground truth for subjective quality and calibrates automatic judges',
              'It replaces the need for any automatic tests',
              'It is only needed for latency measurements',
              'It is used to train the tokenizer',
            ],
            0,
            'Human labels anchor model judges and metrics to what people actually want.',
          ),
          cloze(
            'Running the evaluation suite automatically on every change, like tests in ____, catches regressions before release.',
            ['CI', 'DNS', 'RAM', 'BIOS'],
            0,
            'Continuous integration runs tests on every change.',
          ),
          tf(
            'Validating that an output is well-formed JSON with the required fields is a deterministic check that needs no model judge.',
            true,
          ),
        ],
      },
      {
        title: 'LLM-as-a-judge',
        summary: 'LLM-as-a-judge uses a capable language model with a rubric to grade or compare outputs, scaling evaluation while requiring care about biases and calibration.',
        tags: ['llmops', 'evaluation'],
        links: ['LLM evaluation', 'Golden dataset', 'Groundedness'],
        ref: 'judge prompt',
        sources: [8],
        body: `Human grading is accurate but slow and expensive. **LLM-as-a-judge** asks a strong model to grade outputs, so that thousands of answers can be evaluated on every change.

## Forms

- **Single-answer grading:** score one output on a rubric (for example 1–5 for correctness, or pass/fail per criterion).
- **Pairwise comparison:** which of two outputs is better for this input?
- **Reference-guided grading:** compare the output with a reference answer.

## Known biases

- **Position bias:** in pairwise comparisons, preferring the first (or second) answer. Mitigate by evaluating both orders.
- **Verbosity bias:** preferring longer answers.
- **Self-preference:** favouring outputs from the same model family.
- Sensitivity to the wording of the judge prompt itself.

## Making judges trustworthy

1. Write a precise **rubric** with concrete criteria and examples of each score.
2. Ask for a short justification before the verdict, and keep the verdict in a structured format.
3. Prefer binary or few-point scales over fine-grained ones.
4. **Calibrate** against human labels on a sample: measure agreement, and revise the rubric until it is high.
5. Pin the judge model and prompt version, so scores stay comparable over time.

A judge is a measuring instrument: validate it before you trust its readings.`,
        quizzes: [
          mcq(
            'How can position bias be reduced in pairwise LLM judging?',
            [
              'Evaluate each pair in both orders and combine the verdicts',
              'Always put the newer answer first',
              'Use a smaller judge model',
              'Remove the rubric from the prompt',
            ],
            0,
            'Swapping positions cancels a preference for one slot.',
          ),
          cloze(
            'Before trusting a model judge, measure its agreement with ____ labels on a sample.',
            ['human', 'random', 'synthetic-only', 'default'],
            0,
            'Calibration against people shows whether the judge measures what you care about.',
          ),
          tf(
            'LLM judges tend to prefer longer answers even when they are not better.',
            true,
            'This verbosity bias is one of the documented judge biases.',
          ),
        ],
      },
      {
        title: 'Golden dataset',
        summary: 'A golden dataset is a curated, versioned set of representative inputs with expected outputs or grading criteria, used as the reference test set for an LLM application.',
        tags: ['llmops', 'evaluation'],
        links: ['LLM evaluation', 'LLM-as-a-judge', 'Retrieval evaluation', 'Offline and online evaluation'],
        ref: 'turn 3',
        sources: [8],
        body: `A **golden dataset** is the reference test set for an LLM application: inputs that represent real use, each with what a good output must contain.

## What goes in

- **Common cases** that reflect the real distribution of requests.
- **Edge cases:** ambiguous questions, missing information, very long inputs, other languages.
- **Adversarial cases:** prompt injection attempts, requests that must be refused.
- **Past failures:** every bug found in production becomes a test case, so it cannot come back unnoticed.

## What each item holds

The input (and context, for RAG), plus a reference answer, a list of facts that must appear, or criteria for a judge, together with tags such as topic and difficulty for slicing the results.

## Building it

Start small, with 50–100 carefully checked items, rather than thousands of noisy ones. Draw from real traffic (anonymised), write items with domain experts, and use an LLM to propose candidates that people then review.

## Keeping it healthy

- **Version** the dataset and record which version produced each score.
- Review it regularly; products change, and outdated expectations punish correct answers.
- Keep it out of prompts and fine-tuning data, or the scores stop meaning anything.`,
        quizzes: [
          mcq(
            'What should happen to a bug found in production in a well-run LLM team?',
            [
              'It becomes a new case in the golden dataset',
              'It is fixed by raising the temperature',
              'It is ignored unless it happens twice',
              'It is added to the system prompt as an example answer',
            ],
            0,
            'Turning failures into test cases prevents silent regressions.',
          ),
          cloze(
            'A golden dataset should be ____ so that every score can be traced to the exact set of test items.',
            ['versioned', 'encrypted-only', 'shuffled daily', 'compressed'],
            0,
            'Scores are only comparable when the dataset version is known.',
          ),
          tf(
            'A small, carefully checked golden dataset is usually more useful at first than a large, noisy one.',
            true,
          ),
        ],
      },
      {
        title: 'Groundedness',
        summary: 'Groundedness (faithfulness) measures whether every claim in a generated answer is supported by the provided source context; ungrounded claims are hallucinations.',
        tags: ['llmops', 'evaluation', 'rag'],
        links: ['Retrieval-augmented generation', 'LLM evaluation', 'LLM-as-a-judge'],
        ref: 'turn 6',
        sources: [8],
        body: `An answer is **grounded** when every statement in it can be traced to the context the model was given: the retrieved passages, a document or tool results. Statements that cannot be traced are **hallucinations** with respect to that context, even when they happen to be true.

## Why measure it separately

A RAG system can go wrong in two places: retrieval can miss the right passage, or generation can ignore or embellish it. Groundedness isolates the second failure. An answer can be grounded yet wrong (when the retrieved passage was wrong) or correct yet ungrounded (when the model answered from memory).

## How to measure

1. **Split** the answer into individual claims.
2. **Check** each claim against the context: supported, contradicted or not found. This is done with natural-language-inference models or with an LLM judge.
3. **Score** the share of supported claims.

Frameworks such as RAGAS, TruLens and DeepEval provide faithfulness metrics built this way.

## Improving it

- Instruct the model to answer only from the context and to say when the context does not contain the answer.
- Ask for **citations** of the passage supporting each claim, then verify that the citations exist and support the claim.
- Improve retrieval, so that the model is not tempted to fill gaps.
- Lower temperature for factual tasks.`,
        quizzes: [
          mcq(
            'A RAG answer states a true fact that does not appear in the retrieved passages. How is it classified for groundedness?',
            [
              'Ungrounded, because it is not supported by the provided context',
              'Grounded, because the fact is true',
              'Grounded, because it was generated by the model',
              'It cannot be evaluated',
            ],
            0,
            'Groundedness is about support by the context, not truth in general.',
          ),
          cloze(
            'To measure faithfulness, the answer is first split into individual ____ that are checked against the context.',
            ['claims', 'tokens', 'embeddings', 'chunks'],
            0,
            'Each claim is judged supported, contradicted or not found.',
          ),
          tf(
            'Asking the model to cite the passage behind each claim makes it easier to verify groundedness.',
            true,
          ),
        ],
      },
      {
        title: 'Offline and online evaluation',
        summary: 'Offline evaluation tests an LLM application on fixed datasets before release; online evaluation measures real behaviour in production through monitoring, feedback and experiments.',
        tags: ['llmops', 'evaluation'],
        links: ['LLM evaluation', 'Golden dataset'],
        ref: 'turn 8',
        sources: [8],
        body: `Evaluation happens in two places, and each catches what the other misses.

## Offline: before release

Run the candidate (a new prompt, model or retrieval setting) against the **golden dataset** and compare it with the current version.

- Repeatable and cheap; safe to try risky changes.
- Limited to the cases you thought of; real users always bring new ones.

## Online: in production

- **Implicit signals:** retries, rephrased questions, copy actions, abandoned sessions, escalations to a human.
- **Explicit feedback:** thumbs up and down, ratings, comments. Useful but sparse and biased toward strong opinions.
- **Sampled judging:** an LLM judge or human reviewers grade a sample of live traffic.
- **Operational metrics:** latency, cost per request, error and refusal rates.

## Controlled experiments

To know whether a change helps, compare it on live traffic:

- **Shadow testing:** the new version answers in the background, without users seeing it.
- **Canary release:** a small share of users gets the new version first.
- **A/B test:** users are split randomly and a predefined metric decides.

## Closing the loop

Failures found online become new golden-dataset cases, so offline evaluation keeps improving.`,
        quizzes: [
          mcq(
            'What is the main limitation of offline evaluation?',
            [
              'It only covers the cases in the dataset, not the new ones real users bring',
              'It cannot be repeated',
              'It exposes users to untested changes',
              'It requires production traffic',
            ],
            0,
            'Online evaluation finds what the test set did not anticipate.',
          ),
          cloze(
            'In ____ testing, a new version answers live requests in the background without users seeing its output.',
            ['shadow', 'unit', 'smoke', 'load'],
            0,
            'Shadow testing compares versions on real traffic without risk.',
          ),
          tf(
            'Thumbs-up and thumbs-down feedback is abundant and unbiased, so it can replace other evaluation.',
            false,
            'Explicit feedback is sparse and skewed toward strong opinions.',
          ),
        ],
      },
    ],
  },
  {
    path: 'LLMOps/Prompt',
    pages: [
      {
        title: 'Prompt management',
        summary: 'Prompt management treats prompts as versioned, reviewed and tested artifacts, separate from application code, with a clear path from change to release.',
        tags: ['llmops', 'prompts'],
        links: ['Prompt engineering', 'System prompt', 'LLMOps'],
        ref: 'turn 9',
        sources: [13],
        body: `In an LLM application, the prompt is part of the program. **Prompt management** gives prompts the engineering discipline that code already has.

## Practices

- **Version control:** every prompt has an identifier and a version; the application records which version produced each response, so incidents can be traced.
- **Templates:** prompts are templates with named variables (user question, retrieved context, tone), rendered at run time rather than built by string concatenation.
- **Review:** prompt changes go through review like code changes.
- **Testing:** every change runs against the golden dataset; regressions block the release.
- **Environments and rollout:** a new version goes to staging, then to a canary share of traffic, with an instant rollback to the previous version.
- **Pinning:** a prompt is tested with a specific model version; changing the model is also a change that needs evaluation.

## Where prompts live

Either in the code repository (simple, reviewed with the code) or in a **prompt registry** that lets non-developers edit and release prompts without a deployment. Tools such as Langfuse, PromptLayer, LangSmith and MLflow offer registries linked to tracing and evaluation.

## Security

Keep secrets out of prompts, and treat any user-provided text inserted into a template as untrusted input that may try to override instructions (prompt injection).`,
        quizzes: [
          mcq(
            'Why should an application record the prompt version used for each response?',
            [
              'So incidents and quality changes can be traced to a specific prompt change',
              'Because models refuse prompts without versions',
              'To reduce token costs',
              'To make responses faster',
            ],
            0,
            'Traceability links behaviour to the exact prompt and model in use.',
          ),
          cloze(
            'Text supplied by users and inserted into a prompt template must be treated as untrusted, because it may attempt prompt ____.',
            ['injection', 'compilation', 'caching', 'quantization'],
            0,
            'Prompt injection tries to override the application\'s instructions.',
          ),
          tf(
            'Switching to a new model version can change behaviour even when the prompt stays the same, so it needs evaluation too.',
            true,
          ),
        ],
      },
      {
        title: 'Prompt engineering',
        summary: 'Prompt engineering designs the instructions, context and examples given to a language model so that it performs a task reliably.',
        tags: ['llmops', 'prompts'],
        links: ['System prompt', 'Few-shot prompting', 'Structured output', 'Prompt management', 'ReAct'],
        ref: 'turns 1-4',
        sources: [13],
        body: `**Prompt engineering** is the practice of writing model inputs that produce the behaviour you need, consistently, across the variety of real inputs.

## Principles that hold up

- **Be specific:** state the task, the audience, the constraints and what a good answer looks like. Vague prompts get generic answers.
- **Give context:** the model knows nothing about your situation beyond what you provide.
- **Separate instructions from data:** put documents and user input inside clear delimiters (tags or headings) and say what they are.
- **Show examples:** a few input-output pairs (few-shot prompting) convey format and style better than descriptions.
- **Specify the output format:** JSON with a schema, a fixed set of labels, a length limit.
- **Let the model reason when the task needs it:** asking it to work through the problem step by step before answering can improve results on multi-step tasks; reasoning models do this on their own.
- **Break complex tasks into steps** (prompt chaining) instead of one giant prompt.
- **Say what to do, not only what to avoid**, and tell the model what to do when it lacks the information ("say that you don't know").

## Iterate with evidence

Change one thing at a time and measure on a test set; a prompt that fixes one example often breaks another. Keep prompts versioned and reviewed.`,
        quizzes: [
          mcq(
            'Why should documents and user input be placed inside clear delimiters in a prompt?',
            [
              'So the model can tell instructions apart from the data it should work on',
              'Because models cannot read plain paragraphs',
              'To reduce the number of tokens',
              'To encrypt the content',
            ],
            0,
            'Clear separation reduces confusion and some injection risks.',
          ),
          cloze(
            'Splitting a complex task into a sequence of simpler prompts is called prompt ____.',
            ['chaining', 'pinning', 'sharding', 'hashing'],
            0,
            'Each step has a focused prompt whose output feeds the next.',
          ),
          tf(
            'A prompt change that fixes one failing example should be checked against a test set, because it may break others.',
            true,
          ),
        ],
      },
      {
        title: 'System prompt',
        summary: 'The system prompt is the instruction message that sets a model\'s role, rules and context for a whole conversation, with higher priority than user messages.',
        tags: ['llmops', 'prompts'],
        links: ['Prompt engineering', 'Prompt management', 'Tool use'],
        ref: 'turn 5',
        sources: [13],
        body: `Chat models take a list of messages with **roles**: system (or developer), user and assistant, plus tool messages. The **system prompt** comes first and configures the assistant for the whole conversation.

## What it usually contains

- The **role and goal:** "You are a support assistant for Acme's billing product."
- **Rules and boundaries:** what to do and not to do, tone, language, when to escalate to a human.
- **Context** that applies to every turn: product facts, the current date, the user's plan.
- **Output conventions:** format, length, citation style.
- **Tool guidance:** which tools exist and when to use them.

Models are trained to give system instructions **higher priority** than user messages, which makes the system prompt the place for rules that users should not be able to change.

## Limits

- Priority is not a security boundary: determined users can sometimes talk a model out of its instructions (**jailbreaks** and **prompt injection**). Enforce critical rules outside the model as well, for example with access checks on tools.
- Do not put secrets in it; assume it can be revealed.
- Very long system prompts cost tokens on every request (prefix caching can reduce the cost) and can dilute the most important rules, so keep them focused.`,
        quizzes: [
          mcq(
            'Why is the system prompt the right place for rules that users should not change?',
            [
              'Models are trained to give system instructions priority over user messages',
              'Users cannot see it, so it is encrypted',
              'It is processed on a separate server',
              'It is never counted as tokens',
            ],
            0,
            'Priority helps, though it is not a hard security boundary.',
          ),
          cloze(
            'Attempts to get a model to ignore its system instructions are called ____.',
            ['jailbreaks', 'rollbacks', 'backfills', 'warm-ups'],
            0,
            'Critical rules must also be enforced outside the model.',
          ),
          tf(
            'It is safe to put API keys in the system prompt, because users can never see it.',
            false,
            'System prompts can be extracted; secrets belong elsewhere.',
          ),
        ],
      },
      {
        title: 'Few-shot prompting',
        summary: 'Few-shot prompting includes a handful of input-output examples in the prompt so the model infers the task, format and style from them.',
        tags: ['llmops', 'prompts'],
        links: ['Prompt engineering', 'Structured output', 'Fine-tuning'],
        ref: 'turn 6',
        sources: [13],
        body: `In **zero-shot** prompting the model gets only instructions. In **few-shot** prompting the prompt also contains a few worked examples, typically two to ten, showing inputs and the desired outputs. The model picks up the pattern through **in-context learning**, without any change to its weights.

## When it helps

- The output format or style is hard to describe but easy to show.
- Classification with labels that have a specific meaning in your domain.
- Extraction tasks where borderline cases need a demonstration.

## Choosing examples

- **Representative and diverse:** cover the main kinds of input, including at least one tricky case.
- **Balanced:** if most examples carry the same label, the model is nudged toward it.
- **Consistent formatting** across all examples, identical to what you expect back.
- Watch the **order:** models can be biased toward the label of the last example.
- **Dynamic selection:** retrieve the examples most similar to the current input from a pool, instead of using a fixed set.

## Limits

Examples use context tokens on every call, and the model may copy surface details of the examples too closely. When many examples are needed to get the behaviour right, **fine-tuning** on those examples may be cheaper and more reliable.`,
        quizzes: [
          mcq(
            'How does a model learn from few-shot examples?',
            [
              'Through in-context learning, without changing its weights',
              'By updating its weights for each example',
              'By storing the examples in a vector database',
              'By retraining overnight',
            ],
            0,
            'The examples only influence the current request.',
          ),
          cloze(
            'Selecting the examples most similar to the current input from a larger pool is called ____ example selection.',
            ['dynamic', 'static', 'alphabetical', 'manual'],
            0,
            'Retrieving relevant examples per request usually beats a fixed set.',
          ),
          tf(
            'If most few-shot examples carry the same label, the model can become biased toward that label.',
            true,
          ),
        ],
      },
      {
        title: 'Structured output',
        summary: 'Structured output makes a model return data in a machine-readable format such as JSON that follows a schema, so that programs can use it reliably.',
        tags: ['llmops', 'prompts'],
        links: ['Prompt engineering', 'Tool use', 'Few-shot prompting'],
        ref: 'schema.json',
        sources: [13],
        body: `When a program consumes model output, free text is fragile: a missing bracket or an extra sentence breaks the parser. **Structured output** asks the model for data in a defined shape, usually **JSON** described by a **JSON Schema**.

## Levels of reliability

1. **Prompting only:** describe the format and show an example. Usually works, sometimes fails.
2. **JSON mode:** the API guarantees syntactically valid JSON, but not that it matches your schema.
3. **Schema-constrained decoding:** the serving system restricts the tokens the model may generate at each step so that the output **must** conform to the schema. Many hosted APIs offer this ("structured outputs"), and open-source servers do it with grammar-based decoding.

## Design tips

- Keep schemas simple: flat objects, clear field names, enums for fixed choices.
- Put a field for reasoning or notes **before** the answer fields if the model should think first.
- Allow an explicit "unknown" or null instead of forcing the model to invent values.

## Always validate

Even with constrained decoding, validate the result in code (for example with a schema library such as zod or Pydantic), because a valid shape can still hold wrong values. On failure, retry with the validation error in the prompt or fall back gracefully.`,
        quizzes: [
          mcq(
            'What does schema-constrained decoding guarantee?',
            [
              'The generated output conforms to the given schema',
              'The values in the output are factually correct',
              'The model answers faster',
              'The output contains no personal data',
            ],
            0,
            'It restricts generation to valid shapes; the content can still be wrong.',
          ),
          cloze(
            'A basic JSON mode guarantees syntactically valid JSON but not that it matches your ____.',
            ['schema', 'tokenizer', 'region', 'cache'],
            0,
            'Conformance to a schema needs constrained decoding or validation.',
          ),
          tf(
            'Letting a field be null when information is missing helps prevent the model from inventing values.',
            true,
          ),
        ],
      },
    ],
  },
];
